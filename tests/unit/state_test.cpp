// Calculator state: the result register with its history, and the variable
// table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "num.h"
#include "output.h"
#include "support.h"
#include "sys.h"
#include "vars.h"
#include "commands.h"
#include "vemo.h"

using namespace vt;

namespace {

class StateTest : public fresh_state {};

// ---------------------------------------------------------------------------
// Result register and history

TEST_F(StateTest, StartsWithSignedDecimalZeroAndAnEmptyHistory) {
    EXPECT_EQ(output, start);
    EXPECT_EQ(output_fallback(), start);
    EXPECT_EQ(output_depth(), 0u);
    output = u(99, 16);
    output_get();
    EXPECT_EQ(output, start);
}

TEST_F(StateTest, UndoOnAnEmptyHistoryGivesTheFallbackEveryTime) {
    for (int i = 0; i < 3; ++i) {
        output = u(99, 16);
        output_pop();
        EXPECT_EQ(output, start);
        EXPECT_EQ(output_depth(), 0u);
    }
}

TEST_F(StateTest, UndoTakesResultsBackNewestFirst) {
    push(s(1));
    push(s(2));
    push(s(3));
    output = s(42);  // a number scanned on a line that ended in error
    output_get();
    EXPECT_EQ(output, s(3));
    output_pop();
    EXPECT_EQ(output, s(2));
    output_pop();
    EXPECT_EQ(output, s(1));
    output_pop();
    EXPECT_EQ(output, start);
    EXPECT_EQ(output_depth(), 0u);
}

TEST_F(StateTest, PushStoresACopyOfTheRegister) {
    push(u(7, 2));
    output.set_n(8);
    output.base = 16;
    output_get();
    EXPECT_EQ(output, u(7, 2));
}

TEST_F(StateTest, EveryTypeAndBaseSurvivesTheHistory) {
    std::vector<num> pushed;
    const std::uint32_t values[] = {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0x3f800000u};
    for (int type = 0; type <= 1; ++type)
        for (int base : bases)
            for (std::uint32_t v : values) pushed.push_back(rec(v, type, base));
    for (std::uint32_t v : values) pushed.push_back(rec(v, NUM_FLOAT, 10));
    for (const num& r : pushed) push(r);
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) {
        output_get();
        EXPECT_EQ(output, *it);
        output_pop();
    }
    EXPECT_EQ(output, start);
}

TEST_F(StateTest, UndoRestoresTheModeBeforeAChange) {
    push(s(5));
    output.base = 16;
    output_push();
    num_2type(output, NUM_FLOAT);
    output_push();
    output_pop();
    EXPECT_EQ(output, s(5, 16));
    output_pop();
    EXPECT_EQ(output, s(5));
}

TEST_F(StateTest, HistoryKeepsItsOrderAcrossBlocks) {
    const auto entry = [](std::size_t i) { return u(static_cast<std::uint32_t>(i), i % 2 ? 16 : 8); };
    const std::size_t count = 2 * output_block_entries + 3;
    for (std::size_t i = 0; i < count; ++i) push(entry(i));
    EXPECT_EQ(output_depth(), count);
    // back and forth over a block boundary
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 5; ++i) output_pop();
        for (std::size_t i = count - 5; i < count; ++i) push(entry(i));
    }
    for (std::size_t i = count; i-- > 0;) {
        output_get();
        ASSERT_EQ(output, entry(i)) << "entry " << i;
        output_pop();
    }
    EXPECT_EQ(output, start);
}

// Pushes `value` with no memory to be had: nothing is written, the history
// is empty and the value is the fallback.
void push_without_memory(const num& value) {
    output = value;
    vemo_alloc_budget = 0;
    streams io = capture([] { output_push(); });
    vemo_alloc_budget = -1;
    EXPECT_EQ(io.out, "");
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(output, value);
    EXPECT_EQ(output_depth(), 0u);
    EXPECT_EQ(output_fallback(), value);
}

TEST_F(StateTest, PushWithoutMemoryOnAnEmptyHistoryMakesTheValueTheFallback) {
    const num value = u(1234, 16);
    push_without_memory(value);
    output_pop();
    EXPECT_EQ(output, value);
    output_pop();
    EXPECT_EQ(output, value);
    // the history works again once memory is back
    push(s(-3));
    output_pop();
    EXPECT_EQ(output, value);
}

TEST_F(StateTest, PushWithoutMemoryOnAFullBlockDropsTheWholeHistory) {
    for (std::size_t i = 0; i < output_block_entries; ++i) push(s(static_cast<std::int32_t>(i)));
    const num value = f(2.5f);
    push_without_memory(value);
    output_pop();
    EXPECT_EQ(output, value);
}

// ---------------------------------------------------------------------------
// Variable table

TEST_F(StateTest, HashOfNames) {
    const struct {
        const char* name;
        int bucket;
    } cases[] = {
        {"$x", 11},
        {"$y", 10},
        {"$a", 3},
        {"$b", 0},
        {"$foo", 6},
        {"$ab", 5},
        {"$ba", 5},
        {"$abcdefghijk_0123456789", 0},  // long enough for the rotation to wrap
        {"$counter_total_1", 10},
        {"$\xe9"
         "a",
         1},  // a byte above 127 counts as a negative character
    };
    for (const auto& c : cases) EXPECT_EQ(hashfunc(c.name), c.bucket) << c.name;
}

TEST_F(StateTest, AllocReturnsTheTablesOwnCopyOfTheName) {
    std::string name = "$foo";
    char* copy = vars_alloc(name.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, name.c_str());
    EXPECT_STREQ(copy, "$foo");
    name[1] = 'z';
    EXPECT_EQ(vars_alloc("$foo"), copy);
    EXPECT_STREQ(copy, "$foo");
    // a name already in the table needs no memory
    vemo_alloc_budget = 0;
    EXPECT_EQ(vars_alloc("$foo"), copy);
    vars_set("$foo", s(1));
    vemo_alloc_budget = -1;
    num r;
    EXPECT_EQ(vars_get("$foo", r), 0);
    EXPECT_EQ(r, s(1));
}

TEST_F(StateTest, GetCopiesTheWholeRecordAndReturnsZeroWhenFound) {
    vars_set("$h", u(255, 16));
    vars_set("$v", f(0.5f));
    num r = s(9);
    streams io = capture([&] { EXPECT_EQ(vars_get("$h", r), 0); });
    EXPECT_EQ(r, u(255, 16));
    EXPECT_EQ(vars_get("$v", r), 0);
    EXPECT_EQ(r, f(0.5f));
    EXPECT_EQ(io.err, "");
}

TEST_F(StateTest, GetOfAnUndefinedVariableReportsItAndLeavesTheRecord) {
    vars_alloc("$known");
    for (const char* name : {"$q", "$known", "$Known", "$know"}) {
        num r = u(77, 8);
        int result = -1;
        streams io = capture([&] { result = vars_get(name, r); });
        EXPECT_EQ(result, 1) << name;
        EXPECT_EQ(r, u(77, 8)) << name;
        EXPECT_EQ(io.err, std::string("variable ") + name + " undefined\n");
        EXPECT_EQ(io.out, "");
    }
    // reading creates no entry
    EXPECT_EQ(vars_lookup("$q", 0), nullptr);
    EXPECT_NE(vars_lookup("$known", 0), nullptr);
}

TEST_F(StateTest, ListingGoesByBucketThenByFirstMention) {
    vars_set("$x", s(1));
    vars_set("$y", s(2));
    streams io = capture(vars_dbg);
    EXPECT_EQ(io.out, "$y = 2\n$x = 1\n");
    EXPECT_EQ(io.err, "");
}

TEST_F(StateTest, ListingOrderWithinABucketIsTheOrderOfFirstMention) {
    // $ad, $bg and $cf all hash to bucket 3, $ab and $ba to bucket 5
    capture([] {
        num r;
        vars_alloc("$ab");
        vars_get("$ab", r);
    });
    vars_set("$ba", s(1));
    vars_set("$ab", s(2));
    vars_alloc("$cf");
    vars_set("$bg", s(3));
    vars_set("$ad", s(4));
    vars_set("$cf", s(5));
    vars_set("$ab", s(6));  // a new value keeps the entry's place
    streams io = capture(vars_dbg);
    EXPECT_EQ(io.out, "$cf = 5\n$bg = 3\n$ad = 4\n$ab = 6\n$ba = 1\n");
}

TEST_F(StateTest, ListingShowsEachVariableInItsOwnTypeAndBase) {
    vars_set("$b", s(-1, 2));    // bucket 0
    vars_set("$a", u(255, 16));  // bucket 3
    vars_set("$foo", f(2.5f));   // bucket 6
    vars_set("$y", u(8, 8));     // bucket 10
    vars_set("$x", s(-7));       // bucket 11
    vars_alloc("$undefined_one");
    output = u(0, 2);
    streams io = capture(vars_dbg);
    EXPECT_EQ(io.out,
              "$b = 11111111,11111111,11111111,11111111\n"
              "$a = ff\n"
              "$foo = 2.5\n"
              "$y = 10\n"
              "$x = -7\n");
    EXPECT_EQ(io.err, "");
}

TEST_F(StateTest, ListingOfAnEmptyOrUndefinedTableIsEmpty) {
    EXPECT_EQ(capture(vars_dbg).out, "");
    vars_alloc("$x");
    EXPECT_EQ(capture(vars_dbg).out, "");
}

TEST_F(StateTest, SetReplacesTheValueTypeAndBase) {
    vars_set("$x", u(255, 16));
    vars_set("$x", f(1.5f));
    num r;
    EXPECT_EQ(vars_get("$x", r), 0);
    EXPECT_EQ(r, f(1.5f));
    EXPECT_EQ(capture(vars_dbg).out, "$x = 1.5\n");
}

TEST_F(StateTest, SetWithoutMemoryReportsTheNameAndLeavesTheChain) {
    vars_set("$ab", s(1));  // bucket 5, where $ba goes too
    // budget 0: the entry fails; budget 1: the entry succeeds and its name
    // copy fails
    for (long budget : {0L, 1L}) {
        vemo_alloc_budget = budget;
        streams io = capture([] { vars_set("$ba", s(2)); });
        vemo_alloc_budget = -1;
        EXPECT_EQ(io.err, "unable to allocate vaiable $ba\n") << "budget " << budget;
        EXPECT_EQ(io.out, "");
        EXPECT_EQ(vars_lookup("$ba", 0), nullptr) << "budget " << budget;
        EXPECT_EQ(capture(vars_dbg).out, "$ab = 1\n") << "budget " << budget;
    }
    vars_set("$ba", s(2));
    EXPECT_EQ(capture(vars_dbg).out, "$ab = 1\n$ba = 2\n");
}

TEST_F(StateTest, LookupWithoutMemoryFindsNothingAndAppendsNothing) {
    vars_alloc("$ab");
    for (long budget : {0L, 1L}) {
        vemo_alloc_budget = budget;
        EXPECT_EQ(vars_lookup("$ba", 1), nullptr) << "budget " << budget;
        vemo_alloc_budget = -1;
    }
    list* ab = vars_lookup("$ab", 0);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->next, nullptr);
    list* ba = vars_lookup("$ba", 1);
    ASSERT_NE(ba, nullptr);
    EXPECT_EQ(ab->next, ba);
    EXPECT_EQ(ba->defined, 0);
}

// ---------------------------------------------------------------------------
// The index of names beside the buckets

// Many names: every one is found again with the entry it got, the chains keep
// the order of first mention and the listing walks bucket after bucket,
// across every growth of the index.
TEST_F(StateTest, ManyNamesKeepTheirEntriesChainsAndListing) {
    const int count = 5000;
    std::vector<std::string> names;
    std::vector<list*> entries;
    for (int i = 0; i < count; ++i) {
        names.push_back("$v" + std::to_string(i));
        entries.push_back(vars_lookup(names.back().c_str(), 1));
        ASSERT_NE(entries.back(), nullptr);
    }
    EXPECT_GE(vars_index_capacity(), 2u * count);
    std::vector<std::vector<int>> chains(16);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(vars_lookup(names[i].c_str(), 0), entries[i]) << names[i];
        EXPECT_EQ(vars_alloc(names[i].c_str()), entries[i]->key);
        chains[hashfunc(names[i].c_str())].push_back(i);
    }
    std::string want;
    for (const auto& chain : chains) {
        for (std::size_t k = 0; k < chain.size(); ++k) {
            list* e = entries[chain[k]];
            EXPECT_EQ(e->next, k + 1 < chain.size() ? entries[chain[k + 1]] : nullptr);
            if (chain[k] % 3 == 0) want += names[chain[k]] + " = " + std::to_string(chain[k]) + "\n";
        }
    }
    for (int i = count - 1; i >= 0; i -= 1)  // assignment order is not listing order
        if (i % 3 == 0) vars_set(names[i].c_str(), s(i));
    EXPECT_EQ(capture(vars_dbg).out, want);
    EXPECT_EQ(vars_lookup("$v5000", 0), nullptr);
    EXPECT_EQ(vars_lookup("$v", 0), nullptr);
}

// The first 32 names need no memory for the index; the 33rd makes it grow.
// When that growth fails, nothing is made and nothing moves; an entry that
// then fails after the growth leaves the grown index behind, still correct.
TEST_F(StateTest, IndexGrowthWithoutMemoryCreatesNothing) {
    std::vector<list*> entries;
    for (int i = 0; i < 32; ++i) {
        vemo_alloc_budget = 2;  // the entry and its name, nothing for the index
        entries.push_back(vars_lookup(("$n" + std::to_string(i)).c_str(), 1));
        vemo_alloc_budget = -1;
        ASSERT_NE(entries.back(), nullptr) << i;
    }
    EXPECT_EQ(vars_index_capacity(), 64u);
    std::vector<list*> links;
    for (list* e : entries) links.push_back(e->next);
    // budget 0: the index cannot grow; 1: it grows and the entry fails;
    // 1 again: the entry is made and its name fails
    const struct {
        long budget;
        std::size_t capacity;
    } tries[] = {{0, 64}, {1, 128}, {1, 128}};
    for (const auto& t : tries) {
        vemo_alloc_budget = t.budget;
        streams io = capture([] { vars_set("$new", s(1)); });
        vemo_alloc_budget = -1;
        EXPECT_EQ(io.err, "unable to allocate vaiable $new\n") << "budget " << t.budget;
        EXPECT_EQ(vars_lookup("$new", 0), nullptr) << "budget " << t.budget;
        EXPECT_EQ(vars_index_capacity(), t.capacity) << "budget " << t.budget;
    }
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(vars_lookup(("$n" + std::to_string(i)).c_str(), 0), entries[i]) << i;
        EXPECT_EQ(entries[i]->next, links[i]) << i;
    }
    EXPECT_EQ(capture(vars_dbg).out, "");
    vars_set("$new", s(7));
    EXPECT_EQ(capture(vars_dbg).out, "$new = 7\n");
}

// Reading or assigning a name that is in the table needs no memory, however
// large the table.
TEST_F(StateTest, LookupOfAKnownNameNeverAllocates) {
    for (int i = 0; i < 1000; ++i) vars_alloc(("$k" + std::to_string(i)).c_str());
    vemo_alloc_budget = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "$k" + std::to_string(i);
        EXPECT_NE(vars_lookup(name.c_str(), 1), nullptr) << name;
        vars_set(name.c_str(), s(i));
    }
    vemo_alloc_budget = -1;
    num r;
    EXPECT_EQ(vars_get("$k999", r), 0);
    EXPECT_EQ(r, s(999));
}

TEST_F(StateTest, ResetEmptiesTheIndexToo) {
    for (int i = 0; i < 100; ++i) vars_set(("$r" + std::to_string(i)).c_str(), s(i));
    EXPECT_GT(vars_index_capacity(), 64u);
    vars_reset();
    EXPECT_EQ(vars_index_capacity(), 64u);
    EXPECT_EQ(vars_lookup("$r5", 0), nullptr);
    EXPECT_EQ(capture(vars_dbg).out, "");
    vars_set("$r5", s(1));
    EXPECT_EQ(capture(vars_dbg).out, "$r5 = 1\n");
}

}  // namespace
