#include "engine/match.h"

namespace quillo {

struct match_index::impl {
  const folder_list* top = nullptr;
};

match_index::match_index() : impl_(std::make_unique<impl>()) {}
match_index::~match_index() = default;

void match_index::rebuild(const folder_list& top, std::uint64_t generation) {
  impl_->top = &top;
  generation_ = generation;
}

std::vector<abbrev_match> match_index::collect(std::string_view buf,
                                               int no_apostrophe_delim) const {
  if (!impl_->top) return {};
  return mon_collect_matches(*impl_->top, buf, no_apostrophe_delim);
}

}  // namespace quillo
