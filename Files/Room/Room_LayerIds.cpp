// The paged id table of room layers: directory probes, page pool, insertion and removal.
#include "Files/Room/Room_LayerIds.h"

#include <cstring>
#include <vector>

namespace {
// Pages kept for reuse (a room start takes back what the last room end gave). A page is
// cleared when taken, not when given: a room end drops its pages without writing them, and
// a room start's inserts write the lines the clearing just brought in.
constexpr size_t kPoolKept = 4096;
std::vector<void*>& PagePool() {
  static auto* pool = new std::vector<void*>();
  return *pool;
}
}  // namespace

LayerIdTable::Page* LayerIdTable::TakePage(int32_t number) {
  std::vector<void*>& pool = PagePool();
  Page* page;
  if (pool.empty()) {
    page = new Page();
  } else {
    page = static_cast<Page*>(pool.back());
    pool.pop_back();
  }
  std::memset(page->slots, 0, sizeof(page->slots));
  page->number = number;
  page->used = 0;
  return page;
}

void LayerIdTable::GivePage(Page* page) {
  std::vector<void*>& pool = PagePool();
  if (pool.size() < kPoolKept) pool.push_back(page);
  else delete page;
}

int32_t LayerIdTable::Home(int32_t number) const {
  return static_cast<int32_t>((static_cast<uint32_t>(number) * 0x9E3779B1u) >> 7) & (capacity_ - 1);
}

LayerIdTable::Page* LayerIdTable::Lookup(int32_t number) const {
  if (!dir_) return nullptr;
  for (int32_t i = Home(number);; i = (i + 1) & (capacity_ - 1)) {
    Page* p = dir_[i];
    if (!p) return nullptr;
    if (p->number == number) {
      last_ = p;
      return p;
    }
  }
}

void LayerIdTable::Grow() {
  Page** old = dir_;
  const int32_t oldCapacity = capacity_;
  capacity_ = capacity_ ? capacity_ * 2 : 8;
  dir_ = new Page*[static_cast<size_t>(capacity_)]();
  for (int32_t i = 0; i < oldCapacity; ++i) {
    if (!old[i]) continue;
    int32_t j = Home(old[i]->number);
    while (dir_[j]) j = (j + 1) & (capacity_ - 1);
    dir_[j] = old[i];
  }
  delete[] old;
}

void LayerIdTable::InsertSlow(int32_t id, void* p) {
  if (!p) {
    Remove(id);
    return;
  }
  const int32_t number = id >> kPageShift;
  Page* page = const_cast<Page*>(PageOf(number));
  if (!page) {
    if (2 * (pages_ + 1) > capacity_) Grow();
    page = TakePage(number);
    int32_t i = Home(number);
    while (dir_[i]) i = (i + 1) & (capacity_ - 1);
    dir_[i] = page;
    ++pages_;
    last_ = page;
    if (number < lowPage_) lowPage_ = number;
    if (number > highPage_) highPage_ = number;
  }
  void*& slot = page->slots[id & (kPageSlots - 1)];
  if (!slot) {
    ++page->used;
    ++count_;
  }
  slot = p;
  // Ids mostly come in sequence: the page's next line is fetched ahead.
  __builtin_prefetch(&page->slots[(static_cast<uint32_t>(id) + 8u) & (kPageSlots - 1)], 1);
}

// Takes an emptied page out of the directory, shifting later entries of its probe run back.
void LayerIdTable::Unfile(Page* page) {
  const int32_t mask = capacity_ - 1;
  int32_t hole = Home(page->number);
  while (dir_[hole] != page) hole = (hole + 1) & mask;
  dir_[hole] = nullptr;
  for (int32_t j = (hole + 1) & mask; dir_[j]; j = (j + 1) & mask) {
    const int32_t home = Home(dir_[j]->number);
    // The entry at j may fill the hole unless its home lies cyclically in (hole, j].
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    dir_[hole] = dir_[j];
    dir_[j] = nullptr;
    hole = j;
  }
  --pages_;
  if (last_ == page) last_ = nullptr;
  GivePage(page);
}

bool LayerIdTable::Remove(int32_t id) {
  Page* page = const_cast<Page*>(PageOf(id >> kPageShift));
  if (!page) return false;
  void*& slot = page->slots[id & (kPageSlots - 1)];
  if (!slot) return false;
  slot = nullptr;
  --count_;
  if (--page->used == 0) Unfile(page);
  return true;
}

void LayerIdTable::ForEachRun(RecordRun f, void* context) const {
  if (pages_ == 0) return;
  // Pages lie wherever the pool had them: the one two turns on is fetched whole while this
  // one is read (a page's lines stream, its first one would wait).
  constexpr int32_t kLines = static_cast<int32_t>((sizeof(Page) + 63) / 64);
  auto fetch = [](const Page* p) {
    for (int32_t k = 0; k < kLines; ++k) __builtin_prefetch(reinterpret_cast<const char*>(p) + 64 * k);
  };
  void* run[kPageSlots];
  auto hand = [&](const Page* p) {
    int32_t n = 0;
    if (p->used == kPageSlots) {   // a full page (a room's run of ids): no slot to skip
      for (int32_t k = 0; k < kPageSlots; ++k) run[k] = p->slots[kPageSlots - 1 - k];
      n = kPageSlots;
    } else {
      for (int32_t k = kPageSlots - 1; k >= 0; --k)
        if (void* r = p->slots[k]) run[n++] = r;
    }
    f(context, run, n);
  };
  if (int64_t(highPage_) - lowPage_ < 4 * int64_t(pages_)) {
    // Ids in runs: every number in the range is asked for (the bounds may be wider than the
    // pages left); the page two numbers on is most likely at its home slot.
    for (int64_t number = highPage_; number >= lowPage_; --number) {
      if (number - 2 >= lowPage_)
        if (const Page* ahead = dir_[Home(static_cast<int32_t>(number - 2))]) fetch(ahead);
      if (const Page* p = Lookup(static_cast<int32_t>(number))) hand(p);
    }
    return;
  }
  int32_t lead = 0;
  auto advance = [&] {
    while (lead < capacity_ && !dir_[lead]) ++lead;
    if (lead < capacity_) fetch(dir_[lead++]);
  };
  advance();
  advance();
  for (int32_t i = 0; i < capacity_; ++i) {
    if (!dir_[i]) continue;
    advance();
    hand(dir_[i]);
  }
}

void LayerIdTable::Clear() {
  for (int32_t i = 0; i < capacity_; ++i)
    if (dir_[i]) GivePage(dir_[i]);
  delete[] dir_;
  dir_ = nullptr;
  capacity_ = pages_ = count_ = 0;
  last_ = nullptr;
  lowPage_ = INT32_MAX;
  highPage_ = INT32_MIN;
}
