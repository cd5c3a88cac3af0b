// The line table read again while the driver runs (SIGHUP).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "daemon.h"
#include "lined_log.h"

namespace {

// Fits a newly read line table onto the running one without renumbering a line that stays. Lines
// are matched by name; new ones take holes, then the places of free lines that go, or spare slots
// at the end. A line that is dropped while in use is marked removed and keeps its slot until
// reload_retire finds it free and makes it a hole. The line count in the record is raised after
// new entries are written and cut back when holes lie at the end.
bool is_hole(const Daemon& dm, size_t i) {
    return __atomic_load_n(&dm.rec->entry(static_cast<int>(i))->state, __ATOMIC_ACQUIRE) == LINE_GONE;
}

// The state alone is not enough: a line whose connect is under way may still read LINE_FREE there.
bool is_free(const Daemon& dm, const Line& l) {
    return !l.connecting && __atomic_load_n(&dm.rec->entry(l.index)->state, __ATOMIC_ACQUIRE) == LINE_FREE;
}

// Gives back the holes at the end of the table.
void trim(Daemon& dm) {
    uint16_t count = dm.rec->info()->line_count;
    while (count > 0 && is_hole(dm, count - 1u)) --count;
    __atomic_store_n(&dm.rec->info()->line_count, count, __ATOMIC_RELEASE);
}

// Never shrinks, so after a trim there may be more elements here than the record counts.
void grow_to(Daemon& dm, size_t n) {
    size_t old = dm.lines.size();
    if (n <= old) return;
    dm.lines.resize(n);
    dm.watch.resize(n);
    for (size_t i = old; i < n; ++i) dm.lines[i].index = static_cast<int>(i);
}

}  // namespace

// Does nothing for a line still in use and leaves removed set, so a later call can finish the
// work. The name is logged first because record_set_hole clears it.
void reload_retire(Daemon& dm, Line& l) {
    if (!l.removed || !is_free(dm, l)) return;
    lined_log(LOG_INFO, "line %s is gone from the line table", dm.rec->names[l.index].c_str());
    l.removed = false;
    record_set_hole(*dm.rec, l.index);
    trim(dm);
}

bool lined_reload(Daemon& dm, std::string& said) {
    DriverConf conf;
    std::string err = conf_load(dm.conf_path, conf);
    if (!err.empty()) {
        lined_log(LOG_ERR, "the line table was not read again: %s; the lines stay as they were", err.c_str());
        said = err;
        return false;
    }
    // Reached just when the table was read without error; until here nothing of the running lines
    // has changed.
    dm.conf_stamp = conf.stamp;
    // The count before the reload. The loops below keep to it, although reload_retire may lower
    // the one in the record meanwhile.
    const uint16_t count = dm.rec->info()->line_count;
    // Each line of the table: the slot of a line of that name, else a hole
    // or a spare slot.
    std::vector<int> slot_of(conf.lines.size(), -1);
    std::vector<bool> kept(count, false);
    for (size_t j = 0; j < conf.lines.size(); ++j)
        for (uint16_t i = 0; i < count; ++i)
            if (!kept[i] && !is_hole(dm, i) && dm.rec->names[i] == conf.lines[j].name) {
                // A slot is given out once, so a name that stands twice in the table doesn't put
                // two lines in one slot.
                kept[i] = true;
                slot_of[j] = i;
                break;
            }
    size_t removed = 0;
    for (uint16_t i = 0; i < count; ++i)
        if (!kept[i] && !is_hole(dm, i)) ++removed;
    std::vector<int> places;
    for (uint16_t i = 0; i < count; ++i)
        if (is_hole(dm, i)) places.push_back(i);
    // The lines that go, when free, leave their places too.
    for (uint16_t i = 0; i < count; ++i)
        if (!kept[i] && !is_hole(dm, i) && is_free(dm, dm.lines[i])) places.push_back(i);
    // Lowest places first, which leaves holes toward the end where trim can drop them.
    std::sort(places.begin(), places.end());
    // Say slots 0 to 3 hold a, b, a hole and d, and b is free. A table of a, d, x, y, z keeps a
    // and d, puts x in 1 and y in 2, and z takes spare slot 4, so next_spare ends at 5.
    size_t next_place = 0, next_spare = count, added = 0;
    for (size_t j = 0; j < conf.lines.size(); ++j) {
        if (slot_of[j] >= 0) continue;
        if (next_place < places.size()) {
            slot_of[j] = places[next_place++];
        } else if (next_spare < dm.room) {
            slot_of[j] = static_cast<int>(next_spare++);
        } else {
            lined_log(LOG_ERR, "no room for the new line %s: the driver has room for %zu lines until it is restarted",
                      conf.lines[j].name.c_str(), dm.room);
            said += "no room for the new line " + conf.lines[j].name + " (restart the driver for more lines)\n";
            // The slot stays -1 and the line is left out; the rest of the table still takes
            // effect.
            continue;
        }
        ++added;
    }
    grow_to(dm, next_spare);
    std::vector<bool> taken(next_spare, false);
    for (size_t j = 0; j < conf.lines.size(); ++j) {
        if (slot_of[j] < 0) continue;
        Line& l = dm.lines[slot_of[j]];
        taken[slot_of[j]] = true;
        // A line that was waiting to go and is named in the table again stays.
        l.removed = false;
        // Must come before record_set_line, which writes the parameter head and options just for a
        // LINE_FREE slot. A spare slot can be a hole as well, if trim dropped it earlier.
        if (is_hole(dm, l.index)) __atomic_store_n(&dm.rec->entry(l.index)->state, LINE_FREE, __ATOMIC_RELEASE);
        record_set_line(*dm.rec, l.index, conf.lines[j]);
    }
    for (uint16_t i = 0; i < count; ++i) {
        if (taken[i] || is_hole(dm, i)) continue;
        dm.lines[i].removed = true;
        reload_retire(dm, dm.lines[i]);
    }
    record_set_driver(*dm.rec, conf);
    // The new entries are complete before a client may count them.
    if (next_spare > dm.rec->info()->line_count)
        __atomic_store_n(&dm.rec->info()->line_count, static_cast<uint16_t>(next_spare), __ATOMIC_RELEASE);
    trim(dm);
    lined_log(LOG_NOTICE, "read the line table %s again: %zu lines, %zu new, %zu to go", dm.conf_path.c_str(),
              conf.lines.size(), added, removed);
    said += "read " + dm.conf_path + ": " + std::to_string(conf.lines.size()) + " lines, " + std::to_string(added) +
            " new, " + std::to_string(removed) + " to go";
    return true;
}
