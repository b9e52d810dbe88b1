// Where the maker's services are: the one place the program reads their addresses from. An
// empty address means the service does not exist for this build: the program does not offer it,
// and a command that would reach it says so and sends nothing. The program starts with the
// addresses the build was configured with; tests put servers of their own in.
#pragma once

#include "reader/BuildServices.h"

#include <array>
#include <string>

namespace tidewell {

struct ServiceAddresses {
    std::string Home;       // the product's home page
    std::string Support;    // its support page
    std::string Update;     // the update description
    std::string Catalogue;  // the online catalogue's base address, ending with "/"
    std::string Profiles;   // the mobile profile service's base address, ending with "/"
    // The feeds the first-start wizard offers: news about the program, the catalogue's newly
    // listed feeds, tips on web pages.
    std::array<std::string, 3> DefaultFeeds;

    bool operator==(const ServiceAddresses&) const = default;
};

inline ServiceAddresses BuiltInServiceAddresses()
{
    return {std::string(BuildServices::Home),
            std::string(BuildServices::Support),
            std::string(BuildServices::Update),
            std::string(BuildServices::Catalogue),
            std::string(BuildServices::Profiles),
            {std::string(BuildServices::News), std::string(BuildServices::CatalogueNews),
             std::string(BuildServices::Tips)}};
}

} // namespace tidewell
