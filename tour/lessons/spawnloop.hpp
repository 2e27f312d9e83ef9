// spawnloop's lines, for its lesson and for the lesson on its flushed variant.
#pragma once

#include <optional>
#include <string_view>

#include "tour/core/lesson.hpp"

namespace tour {

constexpr std::string_view parent_text = "sono il processo padre ";
constexpr std::string_view child_text = "sono il processo figlio ";

// The id on a line of spawnloop, either text.
inline std::optional<int> spawnloop_id(std::string_view text) {
    if (auto id = number_after(text, parent_text))
        return id;
    return number_after(text, child_text);
}

}  // namespace tour
