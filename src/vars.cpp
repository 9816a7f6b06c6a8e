// Variable table.  Entries are created at the first mention of a name, become
// defined at the first assignment and stay until the end of the run; within a
// bucket they keep the order of first mention.
#include "vars.h"

#include <cstring>

#include "sys.h"

namespace {
list* buckets[16];
}

std::uint8_t hashfunc(const char* key) {
    std::uint32_t h = 0;
    for (const char* p = key; *p; ++p) {
        auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(*p)));
        h = ((h << 4) | (h >> 28)) ^ c;
    }
    return static_cast<std::uint8_t>((h ^ (h >> 4)) & 15u);
}

list* vars_lookup(const char* key, int append) {
    list** link = &buckets[hashfunc(key)];
    for (; *link; link = &(*link)->next)
        if (std::strcmp((*link)->key, key) == 0) return *link;
    if (!append) return nullptr;
    auto* e = static_cast<list*>(vemo_alloc(sizeof(list)));
    if (!e) return nullptr;
    std::size_t len = std::strlen(key);
    auto* copy = static_cast<char*>(vemo_alloc(len + 1));
    if (!copy) {
        vemo_free(e);
        return nullptr;
    }
    std::memcpy(copy, key, len + 1);
    e->next = nullptr;
    e->key = copy;
    e->n = num{};
    e->defined = 0;
    *link = e;
    return e;
}

char* vars_alloc(const char* key) {
    list* e = vars_lookup(key, 1);
    return e ? e->key : nullptr;
}

void vars_set(const char* key, const num& n) {
    list* e = vars_lookup(key, 1);
    if (!e) {
        diag_with(msg::var_alloc, key);
        return;
    }
    e->n = n;
    e->defined = 1;
}

int vars_get(const char* key, num& n) {
    list* e = vars_lookup(key, 0);
    if (!e || !e->defined) {
        diag_with(msg::var_undefined, key);
        return 1;
    }
    n = e->n;
    return 0;
}

void vars_dbg() {
    for (list* head : buckets)
        for (list* e = head; e; e = e->next)
            if (e->defined) {
                out_text(e->key);
                out_text(" = ");
                num_print(e->n, 1, 0, 0);
            }
}

void vars_reset() {
    for (list*& head : buckets) {
        while (head) {
            list* e = head;
            head = e->next;
            vemo_free(e->key);
            vemo_free(e);
        }
    }
}
