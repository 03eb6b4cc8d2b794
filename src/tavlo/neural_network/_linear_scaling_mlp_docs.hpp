// Docstrings of tavlo.neural_network._linear_scaling_mlp (numpydoc, as
// scikit-learn writes them).  The two perceptrons share most of their text:
// each docstring marks where a shared part goes with its placeholder, such
// as "{size_rule}" (see perceptron()).
#pragma once

#include <string>

#include "tavlo/docstrings.hpp"

namespace tavlo::docs::linear_scaling_mlp {

// ---- the entries both perceptrons share ----

constexpr const char* size_parameters = R"doc(n_hidden_layers : int, default=1
    The number of hidden layers. 0 gives a network without hidden layer.

hidden_layer_width : int, default=100
    The width of the first hidden layer.

shrink_factor : float, default=1.0
    How strongly the widths move from ``hidden_layer_width`` towards the
    number of outputs: 0.0 keeps every layer at ``hidden_layer_width``,
    1.0 follows the straight ramp down to the number of outputs, values in
    between blend the two. Above 1.0 the widths narrow faster than the
    ramp (down to the floor of 1), below 0.0 they widen.)doc";

// The base class's constructor parameters, identical for both perceptrons. perceptron() puts this
// text in place of "{base_parameters}" in each class docstring. There it follows the size
// parameters and, in the regressor, the regressor's own loss entry. The wording here applies to
// both classes. A parameter that only one perceptron has therefore belongs in that perceptron's
// own docstring, as the regressor's loss entry does, not in this shared block.
constexpr const char* base_parameters = R"doc(activation : {'identity', 'logistic', 'tanh', 'relu'}, default='relu'
    Activation function of the hidden layers.

solver : {'lbfgs', 'sgd', 'adam'}, default='adam'
    The solver for weight optimization: quasi-Newton ``'lbfgs'``,
    stochastic gradient descent ``'sgd'``, or the stochastic
    gradient-based ``'adam'``. ``'lbfgs'`` often does better on small
    datasets.

alpha : float, default=0.0001
    Strength of the L2 regularization term, divided by the sample size
    when added to the loss.

batch_size : int, default='auto'
    Size of minibatches of the stochastic solvers; ``'auto'`` means
    ``min(200, n_samples)``. Not used by ``'lbfgs'``.

learning_rate : {'constant', 'invscaling', 'adaptive'}, default='constant'
    Learning rate schedule for weight updates. Only used when
    ``solver='sgd'``.

learning_rate_init : float, default=0.001
    The initial learning rate. Only used when ``solver='sgd'`` or
    ``'adam'``.

power_t : float, default=0.5
    The exponent of the ``'invscaling'`` learning rate. Only used when
    ``solver='sgd'``.

max_iter : int, default=200
    Maximum number of iterations; for the stochastic solvers, of epochs.

shuffle : bool, default=True
    Whether to shuffle samples in each iteration. Only used when
    ``solver='sgd'`` or ``'adam'``.

random_state : int, RandomState instance or None, default=None
    Determines the weight and bias initialization, the validation split
    of early stopping and the batch sampling. Pass an int for
    reproducible results.

tol : float, default=1e-4
    Tolerance for the optimization: training stops when the loss or
    score does not improve by at least ``tol`` for ``n_iter_no_change``
    consecutive iterations (unless ``learning_rate='adaptive'``).

verbose : bool, default=False
    Whether to print progress messages to stdout.

warm_start : bool, default=False
    When True, reuse the solution of the previous call to fit as
    initialization. That needs the same widths: keep the size parameters
    and the number of outputs as they were.

momentum : float, default=0.9
    Momentum for gradient descent update, between 0 and 1. Only used when
    ``solver='sgd'``.

nesterovs_momentum : bool, default=True
    Whether to use Nesterov's momentum. Only used when ``solver='sgd'``
    and ``momentum > 0``.

early_stopping : bool, default=False
    Whether to set aside ``validation_fraction`` of the training data and
    stop training when the validation score does not improve by at least
    ``tol`` for ``n_iter_no_change`` consecutive epochs. Only used when
    ``solver='sgd'`` or ``'adam'``.

validation_fraction : float, default=0.1
    The proportion of training data set aside for early stopping, between
    0 and 1. Only used if ``early_stopping`` is True.

beta_1 : float, default=0.9
    Exponential decay rate of the first moment estimates of adam, in
    [0, 1). Only used when ``solver='adam'``.

beta_2 : float, default=0.999
    Exponential decay rate of the second moment estimates of adam, in
    [0, 1). Only used when ``solver='adam'``.

epsilon : float, default=1e-8
    Value for numerical stability in adam. Only used when
    ``solver='adam'``.

n_iter_no_change : int, default=10
    Maximum number of epochs without an improvement of ``tol``. Only used
    when ``solver='sgd'`` or ``'adam'``.

max_fun : int, default=15000
    Maximum number of loss function calls. Only used when
    ``solver='lbfgs'``.)doc";

// The fitted attributes common to both perceptrons, put in place of "{attributes}". The
// classifier's docstring lists classes_ before the placeholder and feature_names_in_ after it. The
// regressor lists neither, in line with its statement that it keeps no feature names.
// hidden_layer_sizes appears here even though it is not a constructor parameter, because every fit
// writes it for the base class to read and get_params leaves it out.
constexpr const char* attributes = R"doc(hidden_layer_sizes : tuple of int
    The widths of the hidden layers, first layer first, as the last
    ``fit`` computed them; ``(hidden_layer_width,)`` before any fit. It is
    not a constructor parameter: ``get_params`` and ``clone`` leave it
    out.

hidden_layer_sizes_ : tuple of int
    The widths that the last ``fit`` computed: the same tuple as
    ``hidden_layer_sizes``. Its items are numpy integers.

loss_ : float
    The current loss computed with the loss function.

best_loss_ : float or None
    The minimum loss reached by the solver throughout fitting; None with
    early stopping. Only with ``solver='sgd'`` or ``'adam'``.

loss_curve_ : list of shape (`n_iter_`,)
    The loss at the end of each iteration. Only with ``solver='sgd'`` or
    ``'adam'``.

validation_scores_ : list of shape (`n_iter_`,) or None
    The score on the validation set at each iteration, with early
    stopping; None otherwise.

best_validation_score_ : float or None
    The best validation score, with early stopping; None otherwise.

t_ : int
    The number of training samples seen by the solver during fitting.

coefs_ : list of shape (n_layers - 1,)
    The weight matrices, one per layer.

intercepts_ : list of shape (n_layers - 1,)
    The bias vectors, one per layer after the input.

n_features_in_ : int
    Number of features seen during ``fit``.

n_iter_ : int
    The number of iterations the solver has run.

n_layers_ : int
    Number of layers, input and output included.

n_outputs_ : int
    Number of outputs of the network.

out_activation_ : str
    Name of the output activation function.)doc";

// The width rule, placed in both class docstrings at "{size_rule}". In the regressor example,
// W=64, s=1.0, k=2 and three layers give the ramp 64, 33, 2, and s=1.0 keeps the ramp alone. In
// the classifier example, W=32 and k=3 (iris has three classes) give 32, 17.5, 3, and 17.5 rounds
// half to even to 18, hence [32, 18, 3]. With s=0.5 the regressor would blend to 64, 48.5, 33, and
// 48.5 rounds to 48.
constexpr const char* size_rule = R"doc(With ``W`` the first width (``hidden_layer_width``), ``s`` the
``shrink_factor`` and ``k`` the number of outputs, the
``n_hidden_layers`` widths blend ``(1 - s)`` times ``W`` with ``s``
times the straight ramp from ``W`` (first layer) to ``k`` (last layer),
rounded to whole numbers (halves to even) and at least 1. They are
stored in ``hidden_layer_sizes``, from which the base class builds and
trains the network; everything else is the base class's. The three size
parameters are not validated; a change made with ``set_params`` takes
effect at the next ``fit``.)doc";

// The *args and **kwargs entries, used only by the two fit docstrings. perceptron() passes this
// text for "{further_fit_arguments}" only when class_text is false. A class docstring holding that
// placeholder would therefore not have it filled by perceptron().
constexpr const char* further_fit_arguments = R"doc(*args : tuple
    Further positional arguments, passed to the base class's ``fit``.

**kwargs : dict
    Further keyword arguments, passed to the base class's ``fit`` (for
    example ``sample_weight``).)doc";

// A perceptron's docstring (of the class or of its fit): `text` with the
// shared parts it names filled in.
inline std::string perceptron(const char* text, bool class_text) {
    // A fit docstring receives only the pair for "{further_fit_arguments}". The four class-level
    // pairs are not passed on this path, so regressor_fit and classifier_fit must not use their
    // placeholders.
    if (!class_text) return filled(text, {{"{further_fit_arguments}", further_fit_arguments}});
    // A class docstring receives the four shared parts. Each key is the whole placeholder, braces
    // included. The texts also hold braced option sets such as {'lbfgs', 'sgd', 'adam'} that are
    // not keys and must stay as written. Adding a shared part therefore needs both its text above
    // and its pair here.
    return filled(text, {{"{size_rule}", size_rule},
                         {"{size_parameters}", size_parameters},
                         {"{base_parameters}", base_parameters},
                         {"{attributes}", attributes}});
}

// ---- the regressor ----

constexpr const char* LinearScalingMLPRegressor = R"doc(
Multi-layer perceptron regressor whose hidden layers narrow linearly.

Scikit-learn's ``MLPRegressor`` with the hidden-layer widths given by
three numbers instead of a list: how many hidden layers there are, how
wide the first one is, and how strongly the widths move towards the
number of outputs. Every ``fit`` counts the outputs, the columns of
``y``, and computes the widths from them.

{size_rule}

Fitted on a DataFrame, the regressor keeps no feature names
(``feature_names_in_`` is not set).

Parameters
----------
{size_parameters}

loss : {'squared_error', 'poisson'}, default='squared_error'
    The loss function used to train the weights. ``'poisson'`` uses a
    log link and requires ``y >= 0``.

{base_parameters}

Attributes
----------
{attributes}

See Also
--------
sklearn.neural_network.MLPRegressor : The base class, with the widths
    given as a list.
LinearScalingMLPClassifier : The classifier with the same widths.

Examples
--------
>>> import numpy as np
>>> from tavlo.neural_network import LinearScalingMLPRegressor
>>> X = np.linspace(0, 1, 40).reshape(-1, 2)
>>> y = np.column_stack([X.sum(axis=1), X[:, 0] * X[:, 1]])
>>> model = LinearScalingMLPRegressor(
...     n_hidden_layers=3, hidden_layer_width=64, solver="lbfgs", random_state=0
... ).fit(X, y)
>>> [int(width) for width in model.hidden_layer_sizes_]
[64, 33, 2]
)doc";

// The regressor's fit docstring, completed by perceptron() with class_text false. It states that X
// and y are validated before the outputs are counted, so the count comes from the validated y. A
// one-dimensional y gives 1 output, and a two-column y gives 2, as in the class example, where k=2
// makes the last width 2.
constexpr const char* regressor_fit = R"doc(
Compute the hidden-layer widths from the targets, then fit the network.

Validates ``X`` and ``y`` as ``MLPRegressor`` does, counts the outputs
(1 for a one-dimensional ``y``, else its number of columns), sets
``hidden_layer_sizes`` and ``hidden_layer_sizes_`` to the widths that
the current size parameters give for them, and trains the network on
the validated data with ``MLPRegressor.fit``.

Parameters
----------
X : {array-like, sparse matrix} of shape (n_samples, n_features)
    The input data.

y : array-like of shape (n_samples,) or (n_samples, n_outputs)
    The target values.

{further_fit_arguments}

Returns
-------
LinearScalingMLPRegressor
    The estimator itself, its network trained.
)doc";

// ---- the classifier ----

constexpr const char* LinearScalingMLPClassifier = R"doc(
Multi-layer perceptron classifier whose hidden layers narrow linearly.

Scikit-learn's ``MLPClassifier`` with the hidden-layer widths given by
three numbers instead of a list (see the regressor). Every ``fit``
counts the outputs that the labels call for, 1 for two classes or
fewer, else the number of classes (for a two-dimensional multilabel
``y``, its number of columns), and computes the widths from them.

{size_rule}

The loss is always ``'log_loss'``.

Parameters
----------
{size_parameters}

{base_parameters}

Attributes
----------
classes_ : ndarray or list of ndarray of shape (n_classes,)
    Class labels for each output.

{attributes}

feature_names_in_ : ndarray of shape (`n_features_in_`,)
    Names of features seen during ``fit``. Defined only when ``X`` has
    feature names that are all strings.

See Also
--------
LinearScalingMLPRegressor : The regressor, whose outputs are the target
    columns.
sklearn.neural_network.MLPClassifier : Takes the widths as a list.

Examples
--------
>>> from sklearn.datasets import load_iris
>>> from tavlo.neural_network import LinearScalingMLPClassifier
>>> X, y = load_iris(return_X_y=True)
>>> model = LinearScalingMLPClassifier(
...     n_hidden_layers=3, hidden_layer_width=32, solver="lbfgs",
...     max_iter=1000, random_state=0,
... ).fit(X, y)
>>> [int(width) for width in model.hidden_layer_sizes_]
[32, 18, 3]
>>> model.predict(X[:2])
array([0, 0])
)doc";

// The classifier's fit docstring, also completed with class_text false. Unlike the regressor's
// text, it states that the labels are counted first and handed to MLPClassifier.fit unvalidated.
// For example, binary labels give k=1, the three iris classes give k=3, and a multilabel indicator
// with five columns gives k=5. Each count then feeds the width rule.
constexpr const char* classifier_fit = R"doc(
Compute the hidden-layer widths from the labels, then fit the network.

Counts the outputs that the labels call for: 1 for two classes or
fewer, else the number of classes, or the number of columns of a
two-dimensional ``y``. Then sets ``hidden_layer_sizes`` and
``hidden_layer_sizes_`` to the widths for that count and hands ``X`` and
``y`` as given to ``MLPClassifier.fit``, which validates them.

Parameters
----------
X : {array-like, sparse matrix} of shape (n_samples, n_features)
    The input data.

y : array-like of shape (n_samples,) or (n_samples, n_labels)
    The class labels, or a multilabel indicator array.

{further_fit_arguments}

Returns
-------
LinearScalingMLPClassifier
    The estimator itself.
)doc";

}  // namespace tavlo::docs::linear_scaling_mlp
