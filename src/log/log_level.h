#pragma once

namespace keldane {

// The levels of the log's lines.
enum class LogLevel { Info, Warn, Error };

}  // namespace keldane
