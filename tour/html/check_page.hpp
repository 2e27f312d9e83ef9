// tour --check NAME PROGRAM... --html FILE: the checks of a class's
// programs as one self-contained HTML page, to print or project.  The page
// lays out the rows check_main gives it, the facts the terminal showed: a
// section per program with its checks (ok or NOT SHOWN, what came instead,
// what a failed check points to in the code), then the class table, one
// row per program with the checks held and the faults found.
#pragma once

#include <string>
#include <vector>

#include "tour/check/check.hpp"

namespace tour::html {

// The page of the check, to be written to file.
class check_page final : public check::rows_page {
public:
    explicit check_page(std::string file) : file_(std::move(file)) {}
    // Whether the file can be written, said on stderr when it cannot.
    bool ready() override;
    // Writes the page of the rows, replacing the file whole.
    bool write(const check::checked_program& checked, const std::vector<check::row>& rows) override;

private:
    std::string file_;
};

// The page's text: its frame, a section per row, the class table.
std::string check_page_text(std::string_view name, const std::vector<check::row>& rows);

}  // namespace tour::html
