// The compiled part of {fmt}: the formatting engine behind fmt::format and
// fmt::print, built once here. Every other file includes <fmt/format.h>
// without FMT_HEADER_ONLY and calls these definitions instead of compiling
// the engine again; the program still carries {fmt} inside itself and loads
// no libfmt.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

// Declared in <fmt/format.h> and defined only in <fmt/format-inl.h>: the
// floating-point conversion and the locale hooks for the character types.
template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;

}  // namespace detail
FMT_END_NAMESPACE
