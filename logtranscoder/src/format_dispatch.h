#pragma once

#include "asc_format.h"
#include "busmaster_format.h"
#include "conversion_table.h"
#include "data_log_format.h"
#include "varkel_format.h"
#include "x15_format.h"

#include "hx/logtranscoder/log_transcoder.h"

namespace hx::lt {

// Calls `body` with the reader or writer of a format as its own type, so that the frame loop
// is compiled once per format pair and calls each reader and writer directly.
template <typename Body> int withReader(InputFormat format, Body&& body) {
    switch (format) {
    case InputFormat::Varkel: {
        VarkelReader reader;
        return body(reader);
    }
    case InputFormat::Asc: {
        AscReader reader;
        return body(reader);
    }
    case InputFormat::X15: {
        X15Reader reader;
        return body(reader);
    }
    case InputFormat::DataLog: {
        DataLogReader reader;
        return body(reader);
    }
    case InputFormat::ChannelFiles:
        break;
    }
    return LT_UNKNOWN_TYPE;
}

template <typename Body> int withWriter(OutputFormat format, Body&& body) {
    switch (format) {
    case OutputFormat::Varkel: {
        VarkelWriter writer;
        return body(writer);
    }
    case OutputFormat::Asc: {
        AscWriter writer;
        return body(writer);
    }
    case OutputFormat::Busmaster: {
        BusmasterWriter writer;
        return body(writer);
    }
    case OutputFormat::X15: {
        X15Writer writer;
        return body(writer);
    }
    }
    return LT_UNKNOWN_TYPE;
}

} // namespace hx::lt
