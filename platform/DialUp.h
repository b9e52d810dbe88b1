// Dial-up connections: the phonebook's entries with their numbers, the active connections, one
// dialler that dials an entry and reports its progress to a callback, hang-up, and texts for the
// states and error codes it reports. Linux has no dial-up service: TLinuxDialUp has an empty
// phonebook and no connection, and refuses to dial. Tests script tests/support/FakeDialUp.h.
//
// Callback contract: the dialler calls the callback once per state, in order, never two calls at
// once. A call may come from a thread of the dialler's own, or from inside Dial() or HangUp()
// before they return. The callback must not call back into the layer; it hands the state over
// (the program posts it to its user-interface thread). Once SetNotify() returns, the callback it
// replaced is not running and is never called again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tw {

// States the dialler reports, in the order a dial passes them.
inline constexpr uint32_t DialStateOpenPort = 0;
inline constexpr uint32_t DialStatePortOpened = 1;
inline constexpr uint32_t DialStateConnectDevice = 2;
inline constexpr uint32_t DialStateDeviceConnected = 3;
inline constexpr uint32_t DialStateAllDevicesConnected = 4;
inline constexpr uint32_t DialStateAuthenticate = 5;
inline constexpr uint32_t DialStateAuthenticated = 14;
inline constexpr uint32_t DialStateConnected = 0x2000;
inline constexpr uint32_t DialStateDisconnected = 0x2001;

// Error codes a dial or a hang-up can end with; 0 is none.
inline constexpr uint32_t DialErrorNone = 0;
inline constexpr uint32_t DialErrorNoEntry = 623;       // the entry is not in the phonebook
inline constexpr uint32_t DialErrorNoConnection = 668;  // the link dropped
inline constexpr uint32_t DialErrorBusy = 676;
inline constexpr uint32_t DialErrorNoAnswer = 678;
inline constexpr uint32_t DialErrorNoCarrier = 679;
inline constexpr uint32_t DialErrorNoDialTone = 680;
inline constexpr uint32_t DialErrorAuthentication = 691;  // user name or password refused

struct TDialEntry {
    std::string Name;
    std::string PhoneNumber;
    bool operator==(const TDialEntry&) const = default;
};

struct TDialConnection {
    std::string EntryName;
    uint32_t State = DialStateConnected;
    bool operator==(const TDialConnection&) const = default;
};

// What the dialler dials. The password is never logged.
struct TDialParams {
    std::string EntryName;
    std::string UserName;
    std::string Password;
    std::string PhoneNumber;
    bool operator==(const TDialParams&) const = default;
};

// Gets each state the dialler passes and the error it stopped with (0 while all is well).
using TDialNotify = std::function<void(uint32_t state, uint32_t error)>;

class TDialUp {
public:
    virtual ~TDialUp() = default;

    // The phonebook, read anew, in its own order.
    virtual std::vector<TDialEntry> Entries() = 0;
    // The connections up now, read anew.
    virtual std::vector<TDialConnection> Connections() = 0;
    // The dialler's callback; an empty one removes it.
    virtual void SetNotify(TDialNotify notify) = 0;
    // Starts dialling and returns at once; the callback follows the dial. Answers 0, or the error
    // code when the dial could not start (no callback then).
    virtual uint32_t Dial(const TDialParams& params) = 0;
    // Ends the dialler's connection or the dial in progress. Answers 0 or the error code.
    virtual uint32_t HangUp() = 0;

    // Names of the states and meanings of the error codes, as the system words them.
    virtual std::string StateText(uint32_t state) const;
    virtual std::string ErrorText(uint32_t error) const;
};

// The layer of this system: no phonebook entries and no connections. Dialling answers
// DialErrorNoEntry; hanging up has nothing to end and answers 0.
class TLinuxDialUp final : public TDialUp {
public:
    std::vector<TDialEntry> Entries() override { return {}; }
    std::vector<TDialConnection> Connections() override { return {}; }
    void SetNotify(TDialNotify) override {}
    uint32_t Dial(const TDialParams&) override { return DialErrorNoEntry; }
    uint32_t HangUp() override { return DialErrorNone; }
};

} // namespace tw
