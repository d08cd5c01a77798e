// A table for the export's tests: text fields with the given names and tags, labelled
// "Label " + name, and records that hold each field's name.
#pragma once

#include <utility>
#include <vector>

#include "platform/MemTable.h"

namespace testing_support {

inline void DefineExportTable(platform::MemTable& t,
                              const std::vector<std::pair<const char*, int>>& fields,
                              int records = 1) {
    t.Name = "Daten";
    for (const auto& [name, tag] : fields) {
        platform::Field& f = t.AddField(name, platform::FieldType::String, 20);
        f.DisplayLabel = AnsiString("Label ") + name;
        f.Tag = tag;
    }
    t.Open();
    for (int r = 0; r < records; ++r) {
        t.Append();
        for (const auto& [name, tag] : fields) t.FieldByName(name).SetAsString(name);
        t.Post();
    }
}

}  // namespace testing_support
