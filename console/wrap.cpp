#include "wrap.h"

std::vector<std::string> con_wrap(const std::string& text, size_t width, size_t max_rows) {
    std::vector<std::string> rows;
    if (width == 0 || text.empty()) return rows;
    size_t at = 0;
    while (at <= text.size() && rows.size() < max_rows) {
        const size_t nl = text.find('\n', at);
        std::string para = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        bool broken = false;
        while (para.size() > width && rows.size() < max_rows) {
            // The last blank that leaves a row within the width; none: the
            // word is longer than a row and is cut.
            size_t cut = para.rfind(' ', width);
            size_t next = cut + 1;
            if (cut == std::string::npos || cut == 0) cut = next = width;
            rows.push_back(para.substr(0, cut));
            para.erase(0, next);
            broken = true;
        }
        // A blank at a row's end leaves no empty row after it.
        if (rows.size() < max_rows && !(broken && para.empty())) rows.push_back(para);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return rows;
}
