/*
 * LogTranscoder: converts recorded CAN bus logs between text and binary formats and writes a
 * live ASC log for recorder and analysis programs.
 *
 * Every export returns 0 on success or one of the LT_* result codes below. Conversions and
 * live logging are independent: a live log keeps running while a file is converted.
 */
#ifndef HX_LOGTRANSCODER_LOGTRANSCODER_H
#define HX_LOGTRANSCODER_LOGTRANSCODER_H

#include <stdint.h>

#if defined(_WIN32)
#define LT_CALL __stdcall
#else
#define LT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    LT_OK = 0,
    LT_UNKNOWN_TYPE = 1,          /* unknown conversion type or log format; record version not 0 */
    LT_BAD_FILE_NAME = 2,         /* name shorter than 5 characters, wrong extension or too long */
    LT_BAD_FRAME = 3,             /* more than 8 data bytes, or an identifier neither 2 nor 4 bytes */
    LT_BAD_HEADER = 4,            /* input header not recognised; merge found no channel files */
    LT_MALFORMED_FRAME = 5,       /* input frame line or record malformed, truncated or unreadable */
    LT_HEADER_WRITE_FAILED = 6,   /* output header not written; input could not be rewound */
    LT_FRAME_WRITE_FAILED = 7,    /* output frame not written */
    LT_FOOTER_WRITE_FAILED = 8,   /* output footer not written, or the output not put in place */
    LT_INPUT_UNREADABLE = 9,      /* input missing, unreadable or empty */
    LT_OUTPUT_UNAVAILABLE = 10,   /* output not opened, not named, or naming an input file */
    LT_CHANNEL_FILE_FAILED = 11,  /* merge: a channel file could not be opened or read */
    LT_LIVE_ALLOC_FAILED = 12,    /* live logging could not allocate its state */
    LT_LIVE_NOT_STARTED = 13,     /* live logging not running */
    LT_LIVE_LOCK_TIMEOUT = 14,    /* live-logging buffer lock not obtained within 5000 ms */
    LT_LIVE_RECORD_ALLOC = 15,    /* live-logging record buffer could not be allocated */
    LT_CONVERSION_RUNNING = 16,   /* another conversion is running in this process */
    LT_LIVE_ALREADY_RUNNING = 17, /* live logging already running */
};

/* Conversion types (the `type` argument of ConvertLogFileFormat). Extensions are compared
 * exactly and in lower case. */
enum {
    LT_VARKEL_TO_ASC = 1,         /* .log -> .asc */
    LT_VARKEL_TO_BUSMASTER = 2,   /* .log -> .log */
    LT_VARKEL_TO_X15 = 3,         /* .log -> .txt */
    LT_ASC_TO_VARKEL = 4,         /* .asc -> .log */
    LT_X15_TO_VARKEL = 5,         /* .txt -> .log */
    LT_CHANNELS_TO_VARKEL = 6,    /* recorder channel files <prefix>*chanNN* -> .log */
    LT_CHANNELS_TO_ASC = 7,       /* -> .asc */
    LT_CHANNELS_TO_BUSMASTER = 8, /* -> .log */
    LT_CHANNELS_TO_X15 = 9,       /* -> .txt */
    LT_DATALOG_TO_ASC = 10,       /* pass-thru CSV data log .csv -> .asc */
};

/* Live-log format accepted by StartLog. */
enum { LT_LIVE_FORMAT_ASC = 1 };

/* Progress callback: percent is 20, 40, 60, 80 as the input is consumed, then 100 once the
 * output is in place (also after a channel-file merge that returns LT_CHANNEL_FILE_FAILED but
 * wrote the channels it could read; without the 100 nothing was written). */
typedef void(LT_CALL* LT_PROGRESS_CALLBACK)(int percent, void* user);

/*
 * The record passed to LogRecord. Each accepted record becomes one ASC frame line:
 *   "<Timestamp %.6f> <Channel>  <Identifier hex>[x]  <Rx|Tx>   d <DataLength> <Data bytes>"
 *
 *   Version         must be 0 (this layout); any other value returns LT_UNKNOWN_TYPE.
 *   Channel         channel number printed in the line, at most 0x7FFFFFFF (else
 *                   LT_MALFORMED_FRAME).
 *   Timestamp       seconds since the start of the recording, 0 to 1e12 (else
 *                   LT_MALFORMED_FRAME).
 *   Identifier      CAN identifier: at most 0x7FF for a standard one, 0x1FFFFFFF for an
 *                   extended one; a wider one returns LT_BAD_FRAME.
 *   IdentifierKind  1 standard (11-bit), 2 extended (29-bit, printed with the "x" suffix);
 *                   anything else returns LT_BAD_FRAME.
 *   Direction       1 received ("Rx"), 2 transmitted ("Tx"); anything else returns
 *                   LT_MALFORMED_FRAME.
 *   DataLength      0 to 8 (more returns LT_BAD_FRAME); Data holds that many bytes.
 */
typedef struct LT_LOG_RECORD {
    uint32_t Version;
    uint32_t Channel;
    double Timestamp;
    uint32_t Identifier;
    uint32_t IdentifierKind;
    uint32_t Direction;
    uint32_t DataLength;
    uint8_t Data[8];
} LT_LOG_RECORD;

/* Converts `input` into `output`. The output appears under its name only when the conversion
 * succeeds (it is written beside it under a temporary name first); an output naming an input
 * file is refused. */
int LT_CALL ConvertLogFileFormat(int type, const char* input, const char* output,
                                 LT_PROGRESS_CALLBACK progress, void* user);

/* Starts a live ASC log (format 1). append 0 truncates the file and writes the ASC header,
 * non-zero appends without a header. maxRecords bounds the records waiting to be written
 * (0 counts as 1); when it is reached the oldest waiting record is dropped. */
int LT_CALL StartLog(int format, int append, const char* output, uint32_t maxRecords);

/* Queues one LT_LOG_RECORD for the live log; `record` points at its first word. */
int LT_CALL LogRecord(const void* record);

/* Writes every queued record and the ASC footer, then closes the live log. */
int LT_CALL StopLog(void);

#ifdef __cplusplus
}
#endif

#endif
