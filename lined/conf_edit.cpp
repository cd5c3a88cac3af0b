// One line's target written back into the line table's text, the rest of
// the text kept byte for byte.
#include <vector>

#include "lined.h"

namespace {

// The text's lines without their '\n'; joined again with '\n' they give
// the text back exactly.
std::vector<std::string> conf_edit_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (;;) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(at));
            return lines;
        }
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
}

const LineConf* conf_edit_find(const DriverConf& conf, const std::string& name, int occurrence) {
    for (const LineConf& lc : conf.lines)
        if (lc.name == name && occurrence-- == 0) return &lc;
    return nullptr;
}

}  // namespace

ConfEdit conf_edit_target(const std::string& text, const std::string& file, const std::string& name,
                          int occurrence, uint32_t kind, const std::string& target, std::string& out,
                          std::string* why) {
    auto refuse = [&](ConfEdit code, const std::string& what) {
        if (why) *why = what;
        return code;
    };
    if (std::string bad = target_check(kind, target); !bad.empty()) return refuse(CONF_EDIT_BAD_TARGET, bad);
    DriverConf conf;
    if (std::string bad = conf_parse(text, file, conf); !bad.empty()) return refuse(CONF_EDIT_NO_ITEM, bad);
    const LineConf* lc = conf_edit_find(conf, name, occurrence);
    if (lc == nullptr) return refuse(CONF_EDIT_NO_ITEM, "no line \"" + name + "\" in " + file);
    if (lc->kind != kind)
        return refuse(CONF_EDIT_NO_ITEM, "line \"" + name + "\" is a " + kind_name(lc->kind) + " line in " + file);
    std::vector<std::string> lines = conf_edit_lines(text);
    std::string& item = lines[static_cast<size_t>(lc->source_line - 1)];
    item.replace(lc->target_at, lc->target.size(), target);
    out.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    // What the table would read is what the driver uses: a target that
    // the table's own rules would change (a '#' after a blank starts a
    // comment there; blanks at its ends go) is not written.
    DriverConf again;
    const std::string bad = conf_parse(out, file, again);
    const LineConf* back = bad.empty() ? conf_edit_find(again, name, occurrence) : nullptr;
    if (back == nullptr || back->target != target || back->kind != kind)
        return refuse(CONF_EDIT_NOT_TEXT, back && back->target.size() < target.size() && target.find('#') != std::string::npos
                                              ? "a '#' after a blank would start a comment in the line table"
                                              : "the line table would not read the target back as it is");
    return CONF_EDITED;
}
