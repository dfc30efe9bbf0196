// Checked values written as plain data: the form a JSON value has once Go
// decodes it into `any` (objects with one member per name, the later
// winning, in byte order at every depth; numbers as float64), and as Go's %v
// prints it. Only values the reader checked (raw) are walked.
#pragma once

#include <string>

#include "json/reader.h"

namespace twilio {

namespace json {

// Writes the value as plain data. False when a number does not fit a float64
// (such a value does not decode); out is then unchanged.
bool writePlain(std::string& out, raw value);
// As writePlain, but numbers keep the text they were read with: a document
// the host owns goes back with every value as it was.
bool writeData(std::string& out, raw value);
// Whether the value decodes as plain data.
bool isPlainData(raw value);
// The value as Go's %v prints it once decoded into `any`: texts bare,
// "<nil>" for null or an absent value, maps as map[k:v ...] in key order,
// lists as [a b].
std::string formatPlain(raw value);

}  // namespace json

}  // namespace twilio
