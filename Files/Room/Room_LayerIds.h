// A room's table from element (or instance) ids to records, for ids that come in runs:
// element ids are handed out in sequence and instance ids mostly are.
//
// Ids are split into pages of 64 slots; pages are found through a small open-addressing
// directory keyed by page number, and the page of the last lookup is kept at hand, so a run
// of ids costs one directory probe per 64 ids. A page that empties goes back to a shared
// pool (cleared when taken again); Clear drops every page at once. Any int32 id can be held.
#pragma once
#include <cstdint>

class LayerIdTable {
 public:
  static constexpr int32_t kPageShift = 6;
  static constexpr int32_t kPageSlots = 1 << kPageShift;

  LayerIdTable() = default;
  ~LayerIdTable() { Clear(); }
  LayerIdTable(const LayerIdTable&) = delete;
  LayerIdTable& operator=(const LayerIdTable&) = delete;

  // Null when the id is not held.
  void* Find(int32_t id) const {
    const Page* p = PageOf(id >> kPageShift);
    return p ? p->slots[id & (kPageSlots - 1)] : nullptr;
  }
  // Holds p under the id, replacing what the id held (a null p removes the id). A new id on
  // the page of the last lookup (a run of ids) is filed here; anything else out of line.
  void Insert(int32_t id, void* p) {
    if (p && last_ && last_->number == (id >> kPageShift)) {
      void*& slot = last_->slots[id & (kPageSlots - 1)];
      if (!slot) {
        slot = p;
        ++last_->used;
        ++count_;
        // Ids mostly come in sequence: the page's next line is fetched ahead.
        __builtin_prefetch(&last_->slots[(static_cast<uint32_t>(id) + 8u) & (kPageSlots - 1)], 1);
        return;
      }
    }
    InsertSlow(id, p);
  }
  // False when the id was not held.
  bool Remove(int32_t id);
  // Every id and all storage go.
  void Clear();
  int32_t Count() const { return count_; }
  // Hands every record held to f in runs, each within one page, ids falling within a run
  // (the newest first, as elements placed at a layer's head stand). Reads the pages only,
  // never the records. Pages come by falling number while the ids filed lie close together,
  // in directory order otherwise.
  using RecordRun = void (*)(void* context, void* const* records, int32_t n);
  void ForEachRun(RecordRun f, void* context) const;

 private:
  struct Page {
    int32_t number;
    int32_t used;
    void* slots[kPageSlots];
  };
  const Page* PageOf(int32_t number) const {
    if (last_ && last_->number == number) return last_;
    return Lookup(number);
  }
  Page* Lookup(int32_t number) const;
  void InsertSlow(int32_t id, void* p);
  int32_t Home(int32_t number) const;
  void Grow();
  void Unfile(Page* page);
  static Page* TakePage(int32_t number);
  static void GivePage(Page* page);

  Page** dir_ = nullptr;   // capacity_ slots, null when free; at most half used
  int32_t capacity_ = 0;
  int32_t pages_ = 0;
  int32_t count_ = 0;
  mutable Page* last_ = nullptr;
  int32_t lowPage_ = INT32_MAX, highPage_ = INT32_MIN;   // page numbers made since the last clear
};
