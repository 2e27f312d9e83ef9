// The course: the lessons in teaching order, and running the chosen ones
// one after another on one page.
#pragma once

#include <string_view>
#include <vector>

#include "tour/core/lesson.hpp"

namespace tour {

// In teaching order.
const std::vector<lesson>& lessons();
// The lesson of that name, or nullptr.
const lesson* lesson_named(std::string_view name);
// A lesson's headline in the tour's language.
const char* headline(const lesson& l);

// Runs the chosen lessons in order: with ask, each lesson's questions first
// (see page::ask); with step, an Enter between lessons.  Returns the tour's
// exit status: 0 when every lesson showed what it says, 1 when one did not,
// 128 + N when signal N stopped it.  With record, the page's record (see
// page::entries) is copied there at the end, however the course ended.
int run_course(const std::vector<const lesson*>& chosen, bool ask, bool step,
               std::vector<page_record::entry>* record = nullptr);

}  // namespace tour
