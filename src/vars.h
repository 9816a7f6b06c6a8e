// The variable table: 16 hash buckets of singly linked entries, each holding
// a name and a whole record, so that a variable keeps its type and base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "num.h"

struct list {
    list* next;  // next entry of the same bucket
    char* key;   // the table's own copy of the name, '$' included
    num n;       // meaningful only when defined
    int defined;
};

// Names are passed as views ('$' included); the table keeps its own copy of
// each, followed by a zero byte.
std::uint8_t hashfunc(std::string_view key);
list* vars_lookup(std::string_view key, int append);
char* vars_alloc(std::string_view key);
void vars_set(std::string_view key, const num& n);
int vars_get(std::string_view key, num& n);
// vars_get and vars_set of a name given as the table's own copy of it, as
// vars_alloc returns it: the same, found without reading the name again.
int vars_get_own(const char* copy, num& n);
void vars_set_own(const char* copy, const num& n);
void vars_dbg();

// Frees every entry: the table is empty again, as at start-up.
void vars_reset();

// Introspection for tests: the number of slots of the index of names.
std::size_t vars_index_capacity();
