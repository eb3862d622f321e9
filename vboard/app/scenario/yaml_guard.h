// YAML aliases, checked before a document is built: yaml-cpp follows an alias to the node it
// names, so an alias inside its own anchored node makes a node that contains itself (which every
// walk over it, down to printing it, follows for ever), and aliases of aliases multiply a short
// text into an exponentially large one. alias_problem() walks the parser's events once and finds
// both, in time linear in the text.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace vb {

struct YamlProblem {
    int line;             // 1-based
    std::string problem;  // one line
};

// The most nodes aliases may add to a document, counted as if each alias were written out in
// full: a scenario that names a step once and repeats it has room to spare.
constexpr std::size_t MAX_ALIASED_NODES = 100000;

// The first alias of the first document of `text` that names a node it is inside, or that takes the document past
// MAX_ALIASED_NODES nodes added by aliases; nothing when there is neither (or when the text is
// not valid YAML, which the loader then reports in its own words).
std::optional<YamlProblem> alias_problem(const std::string &text);

}  // namespace vb
