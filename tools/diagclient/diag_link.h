#pragma once
// What the diagnostic commands share: the options that pick the bus, the ECU's addresses and the
// timing, and the chain device -> CAN channel -> ISO 15765 logical channel(s) -> UDS client,
// opened in order and closed again in reverse.
#include <memory>

#include "iso_channels.h"
#include "options.h"
#include "uds_client.h"

namespace hx::diag {

struct LinkOptions {
    BusOptions bus;
    IsoAddressPair pair;
    uint32_t functional = 0x7DF;
    UdsTiming timing;
};

// --request ID, --response ID (hex; a request without a response answers on request + 8),
// --no-padding, --p2 MS, --p2-star MS, and the bus options.
OptionResult takeLinkOption(std::string_view option, Arguments& args, LinkOptions& link);
extern const char* const kLinkOptionsHelp;

class DiagLink {
public:
    explicit DiagLink(const PassThruLibrary& library) : session_(library) {}

    // Opens the device, the CAN channel and the logical channel of the pair; with everyone also
    // channels for the other OBD-II answer identifiers (0x7E8..0x7EF), so a functional request
    // hears every ECU. kDone or the exit code (the failure is reported).
    int open(const LinkOptions& options, bool everyone = false);
    // Closes in reverse order, reporting a failure.
    int close();

    UdsClient& client() { return *client_; }
    IsoChannels& channels() { return *channels_; }
    Session& session() { return session_; }

private:
    Session session_;
    std::unique_ptr<IsoChannels> channels_;
    std::unique_ptr<UdsClient> client_;
};

} // namespace hx::diag
