#pragma once

// JSON for the native side: strict reading, contract type descriptions, compact writing.
#include "platform/json/reader.hpp"
#include "platform/json/types.hpp"
#include "platform/json/writer.hpp"
