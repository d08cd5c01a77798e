// The members of TRegistryEx that keep window layouts and the program's autostart.
#include "foundation/ExceptionEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/WindowsSettings.h"
#include "platform/Application.h"
#include "platform/Autostart.h"
#include "platform/Controls.h"
#include "platform/Locations.h"
#include "platform/WinError.h"

namespace {

const char* const kBounds[] = {"Top", "Left", "Height", "Width"};

int Bound(const TForm& form, int i) {
    switch (i) {
        case 0:
            return form.Top();
        case 1:
            return form.Left();
        case 2:
            return form.Height();
        default:
            return form.Width();
    }
}

void SetBound(TForm& form, int i, int value) {
    switch (i) {
        case 0:
            form.SetTop(value);
            break;
        case 1:
            form.SetLeft(value);
            break;
        case 2:
            form.SetHeight(value);
            break;
        default:
            form.SetWidth(value);
    }
}

AnsiString FormKey(const TForm& form) {
    return "Forms\\" + form.Name();
}

AnsiString GridKey(const TDBGrid& grid, const TForm* form, const char* part) {
    return (form ? FormKey(*form) + "\\" : AnsiString()) + "Grids\\" + grid.Name() + "\\" + part;
}

// The key of a key path under the application key, opened (created when missing) with the
// caller's rights and closed at the end of the scope.
class LayoutKey {
  public:
    LayoutKey(TRegistryEx& registry, const AnsiString& path, void* root)
        : key_(registry.OpenKey(path, true, root, 0)) {}
    void* get() const { return key_.get(); }

  private:
    platform::ScopedKey key_;
};

// The value of a name, when there is one; a value of another type than REG_DWORD raises.
bool ReadValue(TRegistryEx& registry, void* key, const AnsiString& name, int& value) {
    if (!registry._ValueExists(key, name)) return false;
    unsigned long size = 0;
    TRegDataType type = rdUnknown;
    registry.GetData(key, name, nullptr, &size, &type);
    if (type != rdInteger) throw Exception("Falschen Datentyp gefunden ");
    value = registry.ReadInteger(key, name);
    return true;
}

// Turns the platform's failures of the autostart entries into the registry's.
template <class F>
auto AsRegistryError(F f) {
    try {
        return f();
    } catch (const EWin32ErrorEx&) {
        throw;
    } catch (const EWin32Error& e) {
        throw EWin32ErrorEx(e.ErrorCode);
    }
}

// "<name>#Autostart", the application's name standing in for an empty name.
AnsiString AutostartName(const AnsiString& name) {
    if (!name.empty() && !platform::ValidAutostartName(name))
        throw EWin32ErrorEx(ERROR_INVALID_NAME);
    AnsiString full = (name.empty() ? platform::ApplicationName() : name) + "#Autostart";
    if (!platform::ValidAutostartName(full)) throw EWin32ErrorEx(ERROR_INVALID_NAME);
    return full;
}

}  // namespace

// ---- forms ----

void TRegistryEx::Write(const TForm* form, void* root) {
    LayoutKey key(*this, FormKey(*form), root);
    for (int i = 0; i < 4; ++i) WriteInteger(key.get(), kBounds[i], Bound(*form, i));
}

void TRegistryEx::Read(TForm* form, void* root) {
    LayoutKey key(*this, FormKey(*form), root);
    int value = 0;
    for (int i = 0; i < 4; ++i)
        if (ReadValue(*this, key.get(), kBounds[i], value)) SetBound(*form, i, value);
}

// ---- grids ----

void TRegistryEx::Write(const TDBGrid* grid, TForm* form, void* root) {
    WriteColumnVisibility(grid, form, root);
    WriteColumnWidth(grid, form, root);
    WriteColumnSequence(grid, form, root);
}

void TRegistryEx::Read(TDBGrid* grid, TForm* form, void* root) {
    ReadColumnSequence(grid, form, root);
    ReadColumnVisibility(grid, form, root);
    ReadColumnWidth(grid, form, root);
}

void TRegistryEx::WriteColumnVisibility(const TDBGrid* grid, TForm* form, void* root) {
    LayoutKey key(*this, GridKey(*grid, form, "ColumnVisibility"), root);
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        const TColumn& column = grid->Columns(i);
        WriteInteger(key.get(), IntToStr(column.ID()), column.Visible() ? 1 : 0);
    }
}

void TRegistryEx::WriteColumnWidth(const TDBGrid* grid, TForm* form, void* root) {
    LayoutKey key(*this, GridKey(*grid, form, "ColumnWidth"), root);
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        const TColumn& column = grid->Columns(i);
        WriteInteger(key.get(), IntToStr(column.ID()), column.Width());
    }
}

void TRegistryEx::WriteColumnSequence(const TDBGrid* grid, TForm* form, void* root) {
    LayoutKey key(*this, GridKey(*grid, form, "ColumnSequence"), root);
    for (int i = 0; i < grid->ColumnCount(); ++i)
        WriteInteger(key.get(), IntToStr(i), grid->Columns(i).ID());
}

void TRegistryEx::ReadColumnSequence(TDBGrid* grid, TForm* form, void* root) {
    LayoutKey key(*this, GridKey(*grid, form, "ColumnSequence"), root);
    int id = 0;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        if (!ReadValue(*this, key.get(), IntToStr(i), id)) continue;
        if (TColumn* column = grid->FindItemID(id)) column->SetIndex(i);
    }
}

void TRegistryEx::ReadColumnVisibility(TDBGrid* grid, TForm* form, void* root) {
    LayoutKey key(*this, GridKey(*grid, form, "ColumnVisibility"), root);
    int value = 0;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        TColumn& column = grid->Columns(i);
        if (ReadValue(*this, key.get(), IntToStr(column.ID()), value))
            column.SetVisible(value != 0);
    }
}

void TRegistryEx::ReadColumnWidth(TDBGrid* grid, TForm* form, void* root) {
    LayoutKey key(*this, GridKey(*grid, form, "ColumnWidth"), root);
    int value = 0;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        TColumn& column = grid->Columns(i);
        if (ReadValue(*this, key.get(), IntToStr(column.ID()), value)) column.SetWidth(value);
    }
}

// ---- list views ----

void TRegistryEx::Write(const TListView* list, void* root) {
    LayoutKey key(*this, "ListViews\\" + list->Name(), root);
    for (int i = 0; i < list->ColumnCount(); ++i) {
        const TListColumn& column = list->Columns(i);
        WriteInteger(key.get(), column.Caption(), column.Width());
    }
}

void TRegistryEx::Read(TListView* list, void* root) {
    LayoutKey key(*this, "ListViews\\" + list->Name(), root);
    int value = 0;
    for (int i = 0; i < list->ColumnCount(); ++i) {
        TListColumn& column = list->Columns(i);
        if (ReadValue(*this, key.get(), column.Caption(), value)) column.SetWidth(value);
    }
}

// ---- autostart ----

void TRegistryEx::AutoStart(int on, int once, const AnsiString& name) {
    RequireAdministratorRights();
    const AnsiString entry = AutostartName(name);
    AsRegistryError([&] {
        if (on)
            platform::WriteAutostartEntry(entry, platform::ProgramPath(), once != 0);
        else
            platform::RemoveAutostartEntry(entry, once != 0);
    });
}

bool TRegistryEx::AutoStart(int once, const AnsiString& name) {
    const AnsiString entry = AutostartName(name);
    return AsRegistryError([&] {
        AnsiString exec;
        return platform::ReadAutostartExec(entry, once != 0, exec) &&
               exec == platform::AutostartExec(entry, platform::ProgramPath(), once != 0);
    });
}
