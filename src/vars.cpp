// Variable table.  Entries are created at the first mention of a name, become
// defined at the first assignment and stay until the end of the run; within a
// bucket they keep the order of first mention.
//
// The 16 buckets are what the listing walks.  Finding a name goes through an
// index beside them: an open-addressing table of (hash, entry) slots, at most
// half full, keyed by a hash that is seeded once per process, so that no
// chosen set of names can pile up in one place.  A mention then costs the
// same at any table size.  The first slots live in the module; a larger index
// comes from the allocation seam.
#include "vars.h"

#include <bit>
#include <cstring>
#include <ctime>

#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

#include "sys.h"

namespace {

struct slot {
    std::uint64_t hash;
    list* entry;  // null: free
};

constexpr std::size_t home_slots = 64;
constexpr std::size_t recent_slots = 1024;

// The table's state; a reset frees its blocks and assigns a new one.  The
// index of names starts in its own first slots, `home`; a larger one comes
// from the allocation seam.
struct table_state {
    list* buckets[16] = {};
    list* tails[16] = {};  // the last entry of each bucket, where a new one goes
    slot home[home_slots] = {};
    slot* grown = nullptr;  // the index when it has outgrown `home`
    std::size_t mask = home_slots - 1;
    std::size_t used = 0;
    // Entries found lately, in front of the index: by a cheap hash of the
    // name (for the scanner's mentions), and by the address of the table's
    // own copy of the name (for the parser, which hands that copy back).
    // Unkeyed, so chosen names can only make them miss, never pile up.
    list* by_name[recent_slots] = {};
    list* by_copy[recent_slots] = {};

    slot* slots() { return grown ? grown : home; }
};
table_state table;

// ---------------------------------------------------------------------------
// SipHash-1-3 of a name under a per-process key.

struct hash_key {
    std::uint64_t k0 = 0, k1 = 0;
    bool chosen = false;
} key;

void choose_key() {
    key.chosen = true;
#if __has_include(<sys/random.h>)
    if (getrandom(&key.k0, sizeof key.k0, GRND_NONBLOCK) == sizeof key.k0 &&
        getrandom(&key.k1, sizeof key.k1, GRND_NONBLOCK) == sizeof key.k1)
        return;
#endif
    // Without a random source: addresses (randomised where the system lays
    // out memory at random) and the clock.
    int local = 0;
    key.k0 = reinterpret_cast<std::uintptr_t>(&local) * 0x9e3779b97f4a7c15u;
    key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ static_cast<std::uint64_t>(std::time(nullptr));
}

std::uint64_t name_hash(const char* name, std::size_t len) {
    if (!key.chosen) choose_key();
    std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575u, v1 = key.k1 ^ 0x646f72616e646f6du;
    std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261u, v3 = key.k1 ^ 0x7465646279746573u;
    auto round = [&] {
        v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
        v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
    };
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, name + i, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(len) << 56;
    for (std::size_t j = 0; i + j < len; ++j)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i + j])) << (8 * j);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// ---------------------------------------------------------------------------
// The index

// The slot that holds `name`, or the free slot where it would go.
bool same_name(const char* key, std::string_view name) {
    // Names hold no zero byte (the scanner's never do), so a shorter key
    // differs at its end and is not read past it.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (key[i] != name[i]) return false;
    return key[name.size()] == '\0';
}

slot& index_find(std::uint64_t hash, std::string_view name) {
    slot* const slots = table.slots();
    std::size_t i = hash & table.mask;
    for (;; i = (i + 1) & table.mask) {
        slot& s = slots[i];
        if (!s.entry || (s.hash == hash && same_name(s.entry->key, name))) return s;
    }
}

// Makes room for one more entry; false when a larger index cannot be had
// (the index is then unchanged).
bool index_room() {
    std::size_t capacity = table.mask + 1;
    if ((table.used + 1) * 2 <= capacity) return true;
    std::size_t grown = capacity * 2;
    auto* slots = static_cast<slot*>(vemo_alloc(grown * sizeof(slot)));
    if (!slots) return false;
    std::memset(static_cast<void*>(slots), 0, grown * sizeof(slot));
    for (std::size_t i = 0; i < capacity; ++i) {
        const slot& s = table.slots()[i];
        if (!s.entry) continue;
        std::size_t j = s.hash & (grown - 1);
        while (slots[j].entry) j = (j + 1) & (grown - 1);
        slots[j] = s;
    }
    vemo_free(table.grown);
    table.grown = slots;
    table.mask = grown - 1;
    return true;
}

}  // namespace

std::uint8_t hashfunc(std::string_view key) {
    std::uint32_t h = 0;
    for (char ch : key) {
        auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(ch)));
        h = ((h << 4) | (h >> 28)) ^ c;
    }
    return static_cast<std::uint8_t>((h ^ (h >> 4)) & 15u);
}

namespace {

std::size_t recent_name_slot(std::string_view key) {
    std::uint32_t h = static_cast<std::uint32_t>(key.size()) * 0x9e3779b9u;
    const std::size_t n = key.size() < 16 ? key.size() : 16;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 0x01000193u;
    return (h ^ (h >> 15)) & (recent_slots - 1);
}

std::size_t recent_copy_slot(const char* copy) {
    const auto a = reinterpret_cast<std::uintptr_t>(copy);
    return ((a ^ (a >> 6)) >> 4) & (recent_slots - 1);
}

// The entry whose own copy of the name is `copy` (as vars_alloc returned it).
list* own_entry(const char* copy) {
    list*& recent = table.by_copy[recent_copy_slot(copy)];
    if (recent && recent->key == copy) return recent;
    list* e = vars_lookup(copy, 0);
    if (e) recent = e;
    return e;
}

}  // namespace

list* vars_lookup(std::string_view key, int append) {
    const std::size_t len = key.size();
    std::uint64_t hash = name_hash(key.data(), len);
    if (list* found = index_find(hash, key).entry) return found;
    if (!append || !index_room()) return nullptr;
    auto* e = static_cast<list*>(vemo_alloc(sizeof(list)));
    if (!e) return nullptr;
    auto* copy = static_cast<char*>(vemo_alloc(len + 1));
    if (!copy) {
        vemo_free(e);
        return nullptr;
    }
    std::memcpy(copy, key.data(), len);
    copy[len] = '\0';
    e->next = nullptr;
    e->key = copy;
    e->n = num{};
    e->defined = 0;
    std::uint8_t b = hashfunc(key);
    (table.tails[b] ? table.tails[b]->next : table.buckets[b]) = e;
    table.tails[b] = e;
    index_find(hash, key) = slot{hash, e};
    ++table.used;
    return e;
}

char* vars_alloc(std::string_view key) {
    list*& recent = table.by_name[recent_name_slot(key)];
    if (recent && same_name(recent->key, key)) return recent->key;
    list* e = vars_lookup(key, 1);
    if (!e) return nullptr;
    recent = e;
    return e->key;
}

int vars_get_own(const char* copy, num& n) {
    list* e = own_entry(copy);
    if (!e || !e->defined) {
        diag_with(msg::var_undefined, copy);
        return 1;
    }
    n = e->n;
    return 0;
}

void vars_set_own(const char* copy, const num& n) {
    list* e = own_entry(copy);
    if (!e) {
        vars_set(copy, n);
        return;
    }
    e->n = n;
    e->defined = 1;
}

void vars_set(std::string_view key, const num& n) {
    list* e = vars_lookup(key, 1);
    if (!e) {
        diag_with(msg::var_alloc, key);
        return;
    }
    e->n = n;
    e->defined = 1;
}

int vars_get(std::string_view key, num& n) {
    list* e = vars_lookup(key, 0);
    if (!e || !e->defined) {
        diag_with(msg::var_undefined, key);
        return 1;
    }
    n = e->n;
    return 0;
}

void vars_dbg() {
    for (list* head : table.buckets)
        for (list* e = head; e; e = e->next)
            if (e->defined) {
                out_text(e->key);
                out_text(" = ");
                num_print(e->n, 1, 0, 0);
            }
}

void vars_reset() {
    for (list* e : table.buckets) {
        while (e) {
            list* next = e->next;
            vemo_free(e->key);
            vemo_free(e);
            e = next;
        }
    }
    vemo_free(table.grown);
    table = table_state{};
}

// Introspection for tests.
std::size_t vars_index_capacity() { return table.mask + 1; }
