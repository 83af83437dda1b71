// The name matcher as first described, shortest run first and recursing at every star:
// the reference the table-driven wildcard_match is checked and measured against.
#pragma once

inline bool recursive_match(const char* p, const char* n) {
    if (*p == 0)
        return *n == 0;
    for (;;) {
        if (*n != 0 && ((*p | 32) == (*n | 32) || *p == '?')) {
            p++;
            n++;
            if (*p == 0)
                return *n == 0;
        } else if (*p == '*') {
            for (const char* k = n;; k++) {
                if (recursive_match(p + 1, k))
                    return true;
                if (*k == 0)
                    return false;
            }
        } else {
            return false;
        }
    }
}
