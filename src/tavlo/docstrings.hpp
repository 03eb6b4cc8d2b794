// Docstrings that share entries with others: the shared text stands once,
// and each docstring marks where it goes with a placeholder of its own,
// such as "{parameters}".
#pragma once

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavlo::docs {

// `text` with every occurrence of each placeholder replaced by its part.  A
// placeholder that the text must hold (`required`) and does not is a slip in
// the texts, reported when the module loads.
inline std::string filled(const char* text, std::initializer_list<std::pair<const char*, std::string>> parts,
                          bool required = true) {
    std::string out(text);
    for (const auto& [placeholder, part] : parts) {
        const size_t first = out.find(placeholder);
        if (first == std::string::npos && required)
            throw std::logic_error(std::string("no ") + placeholder + " in a docstring");
        for (size_t at = first; at != std::string::npos; at = out.find(placeholder, at + part.size()))
            out.replace(at, std::strlen(placeholder), part);
    }
    return out;
}

}  // namespace tavlo::docs
