#pragma once
// Conversions of Python arguments to plain values, with the binding layer's
// texts. Each returns an empty optional with a Python exception set when it
// refuses its argument; `argument_error` then names the argument.
// Interpreter lock held throughout.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/errors.hpp"

namespace pysdk {

// After a refused conversion of argument `name`: a TypeError becomes
// TypeError "argument '{name}': {text}" (keeping the first error's cause as
// its cause); other exceptions pass unchanged. Returns nullptr.
PyObject* argument_error(std::string_view name);

// TypeError "'{type}' object is not an instance of '{expected}'", or
// "'None' is not an instance of '{expected}'" for None. Returns nullptr.
PyObject* raise_not_instance(PyObject* o, std::string_view expected);

// str (and subclasses) as UTF-8; a str that UTF-8 cannot carry raises the
// interpreter's UnicodeEncodeError.
std::optional<std::string> extract_str(PyObject* o);

// A view of a bytes object's contents (bytes only: bytearray is refused),
// valid while the object lives.
std::optional<std::span<const std::uint8_t>> extract_bytes(PyObject* o);

// True or False only.
std::optional<bool> extract_bool(PyObject* o);

// A byte sequence: bytes and bytearray (and subclasses) are copied; a str is
// refused ("Can't extract `str` to `Vec`"); any other sequence is walked with
// an iterator, each item an int 0 to 255. A sequence that changes while its
// items convert gives the items its iterator yields, as bytes(seq) does.
std::optional<std::vector<std::uint8_t>> extract_byte_vec(PyObject* o);

// Sequences (a str refused as above) of str, of floats, of 32-bit floats, and
// of any objects (new references).
std::optional<std::vector<std::string>> extract_str_vec(PyObject* o);
std::optional<std::vector<double>> extract_f64_vec(PyObject* o);
std::optional<std::vector<float>> extract_f32_vec(PyObject* o);
std::optional<std::vector<platform::python::Ref>> extract_obj_vec(PyObject* o);

// Integers through the interpreter's index protocol. u64: OverflowError "can't
// convert negative int to unsigned" / "int too big to convert". u32 (sizes and
// limits): any value outside 0..2^32-1 raises OverflowError "out of range
// integral type conversion attempted". u8 likewise for 0..255.
std::optional<std::uint64_t> extract_u64(PyObject* o);
std::optional<std::uint32_t> extract_u32(PyObject* o);
std::optional<std::uint8_t> extract_u8(PyObject* o);

// Floats through the interpreter's float protocol (ints accepted).
std::optional<double> extract_f64(PyObject* o);
std::optional<float> extract_f32(PyObject* o);

// Plain-number conversions, defined for every input.
// Double to float: values beyond the float range become infinities of their
// sign (values that round to the largest float become it), NaN stays NaN.
float f32_from_f64(double v);
// MIRN to krellons: x 1e9 in double precision, truncated toward zero and
// saturated: NaN and negatives give 0, 2^64 and above give 2^64 - 1.
std::uint64_t krellons_from_mirn(double mirn);
// An amount of MIRN that a signing operation sends or stakes, in krellons: a
// negative amount (-0.0 aside), NaN or an infinite amount is ValueError
// "argument '{argument}': {item }must be a finite amount of MIRN not below
// zero, not {repr}", `item` naming an element of a sequence argument
// ("amounts[1]"); a finite amount whose product by 1e9 (in double precision,
// as krellons_from_mirn computes it) is 2^64 or more is ValueError
// "argument '{argument}': {item }must be {kFitting64Bits}, not {repr}": the
// largest amount that fits is the double 18446744073.70955 (0x1.12e0be826d694p+34,
// 18446744073709549568 krellons); the next double, which is also the nearest
// one to 18446744073.709551615, gives exactly 2^64. Such amounts are never
// sent. Other amounts convert as krellons_from_mirn, truncation included.
// Interpreter lock held (the text uses Python's repr).
inline constexpr const char* kFitting64Bits =
    "an amount of MIRN whose krellons fit in 64 bits (at most 18446744073.70955 MIRN)";
platform::Result<std::uint64_t, Err> krellons_to_send(double mirn, std::string_view argument,
                                                      std::string_view item = {});
// Krellons to MIRN: the nearest double, divided by 1e9.
double mirn_from_krellons(std::uint64_t krellons);

}  // namespace pysdk
