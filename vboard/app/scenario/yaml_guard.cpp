// YAML aliases: self-reference and expansion, from the parser's events (see yaml_guard.h).
#include "app/scenario/yaml_guard.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace vb {
namespace {

// Node counts saturate here, so a bomb's sizes never overflow.
constexpr std::size_t CAP = MAX_ALIASED_NODES + 1;

std::size_t add(std::size_t a, std::size_t b) { return std::min(CAP, a + b); }

class Walk : public YAML::EventHandler {
public:
    std::optional<YamlProblem> found;

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &, YAML::anchor_t anchor) override { leaf(anchor); }
    void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t anchor, const std::string &) override {
        leaf(anchor);
    }
    void OnAlias(const YAML::Mark &mark, YAML::anchor_t anchor) override {
        if (found) return;
        for (const Open &o : open_)
            if (o.anchor == anchor && anchor != YAML::NullAnchor) {
                fail(mark, "an alias inside the node it names (a node that contains itself)");
                return;
            }
        const auto it = sizes_.find(anchor);
        const std::size_t n = it == sizes_.end() ? 1 : it->second;
        aliased_ = add(aliased_, n);
        if (aliased_ >= CAP) {
            fail(mark, "aliases expand the document by more than " + std::to_string(MAX_ALIASED_NODES) + " nodes");
            return;
        }
        child(n);
    }
    void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open_.push_back({anchor, 1});
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open_.push_back({anchor, 1});
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        YAML::anchor_t anchor;
        std::size_t size;  // nodes so far, aliases counted written out
    };
    std::vector<Open> open_;
    std::map<YAML::anchor_t, std::size_t> sizes_;
    std::size_t aliased_ = 0;

    void fail(const YAML::Mark &mark, std::string what) {
        found = YamlProblem{mark.is_null() ? 1 : mark.line + 1, std::move(what)};
    }
    void child(std::size_t n) {
        if (!open_.empty()) open_.back().size = add(open_.back().size, n);
    }
    void leaf(YAML::anchor_t anchor) {
        if (anchor != YAML::NullAnchor) sizes_[anchor] = 1;
        child(1);
    }
    void close() {
        if (open_.empty()) return;
        const Open o = open_.back();
        open_.pop_back();
        if (o.anchor != YAML::NullAnchor) sizes_[o.anchor] = o.size;
        child(o.size);
    }
};

}  // namespace

std::optional<YamlProblem> alias_problem(const std::string &text) {
    Walk walk;
    std::istringstream in(text);
    try {
        YAML::Parser parser(in);
        parser.HandleNextDocument(walk);
    } catch (const YAML::Exception &) {
        // Not valid YAML: the loader says where and why.
    }
    return walk.found;
}

}  // namespace vb
