#pragma once

namespace belvarin::desktop {

// The one start-up sequence; answers the process exit code.
int run(int argc, char** argv);

}  // namespace belvarin::desktop
