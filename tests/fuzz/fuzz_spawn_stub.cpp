// Linked with --wrap in front of spawn_and_wait: host bytes under fuzzing
// must never start a program. The words asked for are kept for the target.
#include <string>
#include <vector>

std::vector<std::string> fuzz_spawned;
int fuzz_spawn_result = 0;

extern "C" int __wrap__Z14spawn_and_waitRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKPcbPi(
    const std::string& path, char* const argv[], bool, int* err) {
    fuzz_spawned.clear();
    fuzz_spawned.push_back(path);
    for (int i = 0; argv[i]; ++i) fuzz_spawned.emplace_back(argv[i]);
    if (fuzz_spawn_result < 0) *err = 2;
    return fuzz_spawn_result;
}
