// The tour's language: Italian when the environment asks for it, English
// otherwise, with the Italian catalog found beside the tour's executable.
//
// Why this is more than setlocale(LC_ALL, "") and textdomain: a machine that
// has only the C and C.UTF-8 locales generated (a fresh one) fails
// setlocale for "it_IT.UTF-8" and stays in the C locale, and under the plain
// C locale the C library's gettext translates nothing and ignores LANGUAGE.
// It does honour LANGUAGE under C.UTF-8, so there the tour switches to
// C.UTF-8 and names the catalog's language in LANGUAGE itself.
#include "tour/core/i18n.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace tour {

namespace {

constexpr const char* domain = "tour";
// The catalog's language, as LANGUAGE names it.
constexpr const char* italian = "it";
// A locale every glibc machine has, whose text is UTF-8 and under which
// gettext reads LANGUAGE.
constexpr const char* fallback_locale = "C.UTF-8";

// "it", "it_IT", "it_IT.UTF-8", "it@euro", ... for the language "it".
bool names_language(std::string_view name, std::string_view language) {
    if (!name.starts_with(language))
        return false;
    return name.size() == language.size() ||
           std::string_view("_.@").find(name[language.size()]) != std::string_view::npos;
}

bool names_italian(std::string_view name) { return names_language(name, italian); }

// The messages' own language: the texts in the sources are English.
bool names_english(std::string_view name) {
    return name == "C" || name == "POSIX" || name.starts_with("C.") || names_language(name, "en");
}

bool is_plain_c(std::string_view name) { return name == "C" || name == "POSIX"; }

// Whether the user asks for Italian, reading the variables as the C library
// does for messages: the first of LC_ALL, LC_MESSAGES, LANG that is set
// names the locale; LANGUAGE, a list such as "fr:it:en", comes before it
// except under the plain C locale asked for by name (LANG=C is a request for
// untranslated text).  One difference: with no locale variable set at all,
// LANGUAGE still counts, since the tour can then fall back to C.UTF-8.
// In LANGUAGE, languages the tour has no catalog for are passed over, as
// gettext passes them over.
bool wants_italian() {
    std::string_view locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (is_plain_c(locale))
        return false;
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
            if (names_italian(entry))
                return true;
            if (names_english(entry))
                return false;
        }
    }
    return names_italian(locale);
}

// build/bin/tour finds its catalogs in build/share/locale.
std::filesystem::path catalog_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().parent_path() / "share" / "locale";
}

}  // namespace

void setup_language() {
    const bool in_italian = wants_italian();
    const bool locale_set = std::setlocale(LC_ALL, "") != nullptr;
    if (in_italian) {
        const char* messages = std::setlocale(LC_MESSAGES, nullptr);
        // Not generated on this machine: setlocale failed and left the C locale.
        if (!locale_set || messages == nullptr || is_plain_c(messages))
            std::setlocale(LC_ALL, fallback_locale);
        // Whatever else LANGUAGE listed, the tour's choice is Italian.  The
        // programs the tour starts inherit this; they translate nothing, and
        // date, run by some of them, reads it only under a locale of its own.
        setenv("LANGUAGE", italian, 1);
    } else {
        // Untranslated, whatever catalog LANGUAGE might lead gettext to.
        std::setlocale(LC_MESSAGES, "C");
    }
    // The figures print alike in both languages, with a decimal point, so
    // that a run in Italian can be set beside one in English.
    std::setlocale(LC_NUMERIC, "C");

    const auto dir = catalog_dir();
    if (!dir.empty())
        bindtextdomain(domain, dir.c_str());
    // The catalog is UTF-8, and so is what the page measures (see page.cpp).
    bind_textdomain_codeset(domain, "UTF-8");
    textdomain(domain);
}

}  // namespace tour
