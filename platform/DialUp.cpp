/*
 * Supplies the default English wording for dial states and error codes, used by a layer that does
 * not override StateText or ErrorText. Each method looks its code up in a constant table and, when
 * no row matches, answers a text that carries the raw number, so an unlisted code can still be
 * told apart.
 */
#include "platform/DialUp.h"

#include <string_view>

namespace tw {

namespace {

struct CodeText {
    uint32_t code;
    std::string_view text;
};

// No row may have an empty text: StateText takes an empty result to mean that the code has no row.
constexpr CodeText StateTexts[] = {
    {DialStateOpenPort, "Opening the port"},
    {DialStatePortOpened, "Port opened"},
    {DialStateConnectDevice, "Connecting the device"},
    {DialStateDeviceConnected, "Device connected"},
    {DialStateAllDevicesConnected, "All devices connected"},
    {DialStateAuthenticate, "Verifying the user name and password"},
    {6, "Authentication notice"},
    {7, "Retrying authentication"},
    {8, "Waiting for the call back"},
    {9, "Changing the password"},
    {10, "Registering on the network"},
    {11, "Measuring the link speed"},
    {12, "Authentication acknowledged"},
    {13, "Authenticating again"},
    {DialStateAuthenticated, "Authenticated"},
    {15, "Preparing for the call back"},
    {16, "Waiting for the modem to reset"},
    {17, "Waiting for the call back"},
    {18, "Projected"},
    {19, "Starting authentication"},
    {20, "Call back complete"},
    {21, "Logging on to the network"},
    {22, "Subentry connected"},
    {23, "Subentry disconnected"},
    {0x1000, "Waiting for input"},
    {0x1001, "Enter the user name and password again"},
    {0x1002, "Call back number set by the caller"},
    {0x1003, "The password has expired"},
    {DialStateConnected, "Connected"},
    {DialStateDisconnected, "Disconnected"},
};

constexpr CodeText ErrorTexts[] = {
    {DialErrorNone, "No error"},
    {DialErrorNoEntry, "The phonebook entry for this connection was not found."},
    {DialErrorNoConnection, "The connection dropped."},
    {DialErrorBusy, "The line is busy."},
    {DialErrorNoAnswer, "There was no answer."},
    {DialErrorNoCarrier, "The system could not detect the carrier."},
    {DialErrorNoDialTone, "There is no dial tone."},
    {DialErrorAuthentication, "The user name or password was refused."},
};

// Scans from the top, so the first row with the code wins. An unknown code gives an empty view; a
// found one refers to a string literal and stays valid.
template <size_t N> std::string_view Find(const CodeText (&table)[N], uint32_t code)
{
    for (const auto& entry : table)
        if (entry.code == code) return entry.text;
    return {};
}

} // namespace

std::string TDialUp::StateText(uint32_t state) const
{
    const std::string_view text = Find(StateTexts, state);
    // For example, 0x2000 gives "Connected", while 24 has no row and gives "State 24".
    return text.empty() ? "State " + std::to_string(state) : std::string(text);
}

std::string TDialUp::ErrorText(uint32_t error) const
{
    const std::string_view text = Find(ErrorTexts, error);
    // Code 0 has its own row, so it reads "No error" and not "Dial-up error 0".
    return text.empty() ? "Dial-up error " + std::to_string(error) : std::string(text);
}

} // namespace tw
