#pragma once

// The command line that os::GetCommandLineA gives from now on.
void SetBenchCommandLine(const char* line);
