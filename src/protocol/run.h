// One run: the request in, the lines out, the exit status back.
#pragma once

#include <string>
#include <string_view>

#include "client/client.h"
#include "output/output.h"
#include "protocol/stdio.h"
#include "result/expected.h"
#include "time/times.h"

namespace twilio {

// The bytes of standard input, or why they could not be read.
using inputBytes = expected<std::string_view, inputError>;

// Runs one request and returns the exit status: 0 when every work item
// succeeded, else 1 (also when a line could not be written).
int run(inputBytes input, const output::sink& out, const clockFn& now, const endpoints& where = twilioEndpoints());

}  // namespace twilio
