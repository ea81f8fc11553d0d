// The numbers by which handlers name windows, controls, events and
// properties; fixed in the window descriptions.
#pragma once

#include <cstdint>

using WindowNumber = std::uint32_t;
using ControlNumber = std::uint32_t;
using EventNumber = std::int32_t;
using PropertyNumber = std::uint32_t;
