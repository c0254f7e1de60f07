// A library the delay-load tests bind, built as "StandIn.dll": two functions
// by name, none by ordinal.
extern "C" {

int StandInAnswer() { return 42; }

int StandInTwice(int value) { return 2 * value; }

}
