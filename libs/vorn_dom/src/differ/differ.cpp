#include "vorn_dom/differ.hpp"

#include <algorithm>
#include <unordered_map>

namespace vorn::dom {

void emit_create_subtree(const DomElement& e, const std::string& parent, std::uint32_t index,
                         std::vector<DomDiffOp>& out) {
    out.push_back(CreateElement{e.id, parent, std::string(e.tag), index,
                                AttrPairs(e.attrs.begin(), e.attrs.end()), e.text, e.interactive});
    for (std::size_t j = 0; j < e.children.size(); ++j)
        emit_create_subtree(e.children[j], e.id, static_cast<std::uint32_t>(j), out);
}

void diff_dom_element(const DomElement& o, const DomElement& n, const std::string& parent,
                      std::uint32_t index, std::vector<DomDiffOp>& out) {
    if (o.id != n.id || o.tag != n.tag) {
        out.push_back(RemoveElement{o.id});
        emit_create_subtree(n, parent, index, out);
        return;
    }
    AttrPairs changed;
    for (const auto& [key, value] : n.attrs) {
        auto found = o.attrs.find(key);
        if (found == o.attrs.end() || found->second != value) changed.emplace_back(key, value);
    }
    std::vector<std::string> dropped;
    for (const auto& [key, value] : o.attrs)
        if (!n.attrs.count(key)) dropped.push_back(key);
    if (!changed.empty()) out.push_back(SetAttrs{n.id, std::move(changed)});
    if (!dropped.empty()) out.push_back(RemoveAttrs{n.id, std::move(dropped)});
    if (o.text && !n.text)
        out.push_back(SetText{n.id, ""});
    else if (n.text && o.text != n.text)
        out.push_back(SetText{n.id, *n.text});

    std::unordered_map<std::string_view, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < o.children.size(); ++i)
        positions[o.children[i].id].push_back(i);
    std::vector<bool> used(o.children.size(), false);
    std::vector<std::size_t> matched;
    std::vector<bool> create(n.children.size(), true);
    for (std::size_t k = 0; k < n.children.size(); ++k) {
        const DomElement& child = n.children[k];
        auto found = positions.find(child.id);
        if (found == positions.end()) continue;
        for (std::size_t at : found->second) {
            if (used[at] || o.children[at].tag != child.tag) continue;
            used[at] = true;
            matched.push_back(at);
            create[k] = false;
            diff_dom_element(o.children[at], child, n.id, static_cast<std::uint32_t>(k), out);
            break;
        }
    }
    bool reordered = false;
    for (std::size_t i = 1; i < matched.size(); ++i)
        reordered |= matched[i] < matched[i - 1];
    const bool any_created = std::find(create.begin(), create.end(), true) != create.end();
    const bool any_unmatched = matched.size() != o.children.size();
    if (!any_created && !reordered && !any_unmatched) return;
    for (std::size_t i = 0; i < o.children.size(); ++i)
        if (!used[i]) out.push_back(RemoveElement{o.children[i].id});
    for (std::size_t k = 0; k < n.children.size(); ++k) {
        if (create[k])
            emit_create_subtree(n.children[k], n.id, static_cast<std::uint32_t>(k), out);
        else if (reordered)
            out.push_back(MoveChild{n.children[k].id, n.id, static_cast<std::uint32_t>(k)});
    }
}

void diff_dom_documents(const DomDocument& previous, const DomDocument& current,
                        std::vector<DomDiffOp>& out) {
    std::unordered_map<std::string_view, const DomScreen*> old_screens, new_screens;
    for (const auto& s : previous)
        old_screens[s.screen] = &s;
    for (const auto& s : current)
        new_screens[s.screen] = &s;
    for (const auto& s : previous)
        if (!new_screens.count(s.screen) && old_screens.at(s.screen) == &s)
            out.push_back(RemoveScreen{s.screen});
    for (const auto& s : current) {
        auto found = old_screens.find(s.screen);
        if (found != old_screens.end()) {
            if (found->second->layer != s.layer) out.push_back(SetScreenLayer{s.screen, s.layer});
            diff_dom_element(found->second->root, s.root, s.screen, 0, out);
        } else {
            out.push_back(CreateScreen{s.screen, s.layer});
            emit_create_subtree(s.root, s.screen, 0, out);
        }
    }
}

}  // namespace vorn::dom
