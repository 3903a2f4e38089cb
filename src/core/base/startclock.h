#pragma once

// Where the time to the first frame goes: each part of the start ends with one debug line
// "start: PART N ms (at T ms)", N the part's own time and T the time since the program began.
// Silent until begin() is called, so libraries and tests that reach the same code stay quiet.

namespace torrelin::startclock {

void begin();
// The part that has just ended.
void mark(const char* part);
// The last part: later marks print nothing.
void end(const char* part);
// A part moved past the first frame, `nanos` long, that ended just now: its line names it so.
void after(const char* part, long long nanos);

} // namespace torrelin::startclock
