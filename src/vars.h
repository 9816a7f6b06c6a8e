// The variable table: 16 hash buckets of singly linked entries, each holding
// a name and a whole record, so that a variable keeps its type and base.
#pragma once

#include <cstddef>
#include <cstdint>

#include "num.h"

struct list {
    list* next;  // next entry of the same bucket
    char* key;   // the table's own copy of the name, '$' included
    num n;       // meaningful only when defined
    int defined;
};

std::uint8_t hashfunc(const char* key);
list* vars_lookup(const char* key, int append);
char* vars_alloc(const char* key);
void vars_set(const char* key, const num& n);
int vars_get(const char* key, num& n);
void vars_dbg();

// Frees every entry: the table is empty again, as at start-up.
void vars_reset();

// Introspection for tests: the number of slots of the index of names.
std::size_t vars_index_capacity();
