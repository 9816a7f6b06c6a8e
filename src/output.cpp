// Result register and history.
//
// The history is a stack of records kept in blocks of `output_block_entries`:
// the value in one array, the type and base packed into one byte in another,
// five bytes an entry.  The newest block is on top and links to the older
// ones; a push allocates only when the top block is full, and one emptied
// block is kept back so that pushes and undos at a block boundary do not
// allocate over and over.
#include "output.h"

#include <cstdint>

#include "sys.h"

num output;

namespace {

struct stack_block {
    stack_block* link;  // next older block, null for the oldest
    std::size_t used;   // entries held, 1..output_block_entries unless spare
    std::uint32_t val[output_block_entries];
    std::uint8_t mode[output_block_entries];  // num_mode of type and base
};

// The history's state; a reset gives back its blocks and assigns a new one.
struct history_state {
    stack_block* top = nullptr;    // the newest block, null when empty
    stack_block* spare = nullptr;  // one emptied block kept back
    std::size_t depth = 0;         // entries held
};
history_state history;
num default_data;  // the value of an empty history

std::uint8_t pack_mode(const num& r) { return static_cast<std::uint8_t>(num_mode(r.type, r.base)); }

// The record of entry i; the mode byte is undone as num_mode made it.
num entry(const stack_block* b, std::size_t i) {
    num r;
    r.val = b->val[i];
    r.type = static_cast<std::int8_t>(b->mode[i] / 4);
    r.base = static_cast<std::int8_t>(bases[b->mode[i] % 4]);
    return r;
}

void drop_all() {
    while (history.top) {
        stack_block* b = history.top;
        history.top = b->link;
        vemo_free(b);
    }
    history.depth = 0;
}

}  // namespace

void output_get() {
    output = history.top ? entry(history.top, history.top->used - 1) : default_data;
}

void output_push() {
    history_state& h = history;
    if (!h.top || h.top->used == output_block_entries) {
        stack_block* b = h.spare;
        h.spare = nullptr;
        if (!b) b = static_cast<stack_block*>(vemo_alloc(sizeof(stack_block)));
        if (!b) {
            // No memory for the history: keep going with an empty one and
            // the value being pushed as the fallback.
            drop_all();
            default_data = output;
            return;
        }
        b->link = h.top;
        b->used = 0;
        h.top = b;
    }
    h.top->val[h.top->used] = output.val;
    h.top->mode[h.top->used] = pack_mode(output);
    ++h.top->used;
    ++h.depth;
}

void output_pop() {
    history_state& h = history;
    if (h.top) {
        --h.depth;
        if (--h.top->used == 0) {
            stack_block* b = h.top;
            h.top = b->link;
            if (h.spare) vemo_free(h.spare);
            h.spare = b;
        }
    }
    output_get();
}

void output_reset() {
    drop_all();
    vemo_free(history.spare);
    history = history_state{};
    output = num{};
    default_data = num{};
}

std::size_t output_depth() { return history.depth; }
num output_fallback() { return default_data; }
