// A loop over n items split into contiguous shares, one per thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace kernels {

// Calls work(k, begin, end) for shares k = 0..t-1 that cover [0, n) in
// order, each a whole number of `block`-item blocks (the last one may be
// short), with t = min(n_threads, number of blocks), at least 1.  Share 0
// runs on the calling thread; a share whose thread cannot be started runs
// there too.  `work` must not throw (it runs on plain threads).  Returns t,
// so that callers can size per-share results beforehand with shares().
template <class F>
std::size_t for_each_share(std::size_t n, std::size_t block, int n_threads, F&& work);

// The t that for_each_share will use.
inline std::size_t shares(std::size_t n, std::size_t block, int n_threads) {
    const std::size_t n_blocks = (n + block - 1) / block;
    return std::max<std::size_t>(
        1, std::min<std::size_t>(n_blocks, static_cast<std::size_t>(std::max(n_threads, 1))));
}

template <class F>
std::size_t for_each_share(std::size_t n, std::size_t block, int n_threads, F&& work) {
    const std::size_t n_blocks = (n + block - 1) / block;
    const std::size_t t = shares(n, block, n_threads);
    auto edge = [&](std::size_t k) { return std::min(n, (k * n_blocks / t) * block); };
    if (t == 1) {
        work(std::size_t(0), std::size_t(0), n);
        return 1;
    }
    std::vector<std::thread> workers;
    workers.reserve(t - 1);
    for (std::size_t k = 1; k < t; ++k) {
        const std::size_t a = edge(k), b = edge(k + 1);
        try {
            workers.emplace_back([&work, k, a, b] { work(k, a, b); });
        } catch (const std::exception&) {  // system_error, or bad_alloc of its state
            work(k, a, b);  // no thread to be had: this share runs here
        }
    }
    work(std::size_t(0), std::size_t(0), edge(1));
    for (std::thread& w : workers) w.join();
    return t;
}

// Calls work(k, begin, end) for every `block`-item block of [0, n) in turn,
// each taken by whichever of the t = shares(n, block, n_threads) threads is
// free (k = 0..t-1 names the thread), so that a thread slowed down by other
// work on the machine takes fewer blocks.  For work whose result for an
// item does not depend on which thread does it.  Returns t.
template <class F>
std::size_t for_each_block(std::size_t n, std::size_t block, int n_threads, F&& work) {
    const std::size_t n_blocks = (n + block - 1) / block;
    const std::size_t t = shares(n, block, n_threads);
    std::atomic<std::size_t> next{0};
    for_each_share(t, 1, static_cast<int>(t), [&](std::size_t k, std::size_t, std::size_t) {
        for (std::size_t b = next.fetch_add(1); b < n_blocks; b = next.fetch_add(1))
            work(k, b * block, std::min(n, (b + 1) * block));
    });
    return t;
}

}  // namespace kernels
