// A data grid's description (platform/Controls.h) without widgets, for tests: its columns get
// the IDs 0, 1, 2 ... as they are made, the title captions "A", "B", "C" ..., width 64.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Controls.h"

namespace testing_support {

class FakeGrid : public TDBGrid {
  public:
    class Column : public TColumn {
      public:
        Column(FakeGrid& grid, int id) : grid_(grid), id_(id) {}
        int ID() const override { return id_; }
        AnsiString TitleCaption() const override { return std::string(1, char('A' + id_ % 26)); }
        int Index() const override {
            auto& o = grid_.order_;
            return static_cast<int>(std::find(o.begin(), o.end(), this) - o.begin());
        }
        void SetIndex(int index) override {
            auto& o = grid_.order_;
            if (index < 0 || index >= static_cast<int>(o.size())) {
                ADD_FAILURE() << "column index out of range: " << index;
                return;
            }
            o.erase(o.begin() + Index());
            o.insert(o.begin() + index, this);
        }
        bool Visible() const override { return visible_; }
        void SetVisible(bool v) override { visible_ = v; }
        int Width() const override { return width_; }
        void SetWidth(int v) override { width_ = v; }

      private:
        FakeGrid& grid_;
        int id_;
        bool visible_ = true;
        int width_ = 64;
    };

    FakeGrid(const char* name, int columns) : name_(name) {
        for (int i = 0; i < columns; ++i) Add();
    }
    Column& Add() {
        made_.push_back(std::make_unique<Column>(*this, static_cast<int>(made_.size())));
        order_.push_back(made_.back().get());
        return *made_.back();
    }
    void Remove(int id) { order_.erase(std::find(order_.begin(), order_.end(), ById(id))); }
    Column* ById(int id) const { return made_.at(static_cast<size_t>(id)).get(); }

    AnsiString Name() const override { return name_; }
    int ColumnCount() const override { return static_cast<int>(order_.size()); }
    TColumn& Columns(int position) const override {
        return *order_.at(static_cast<size_t>(position));
    }

    // The IDs in their order, hidden ones marked by a minus ("-1" hides ID 1), with widths.
    std::vector<std::string> Layout() const {
        std::vector<std::string> out;
        for (Column* c : order_)
            out.push_back((c->Visible() ? "" : "-") + std::to_string(c->ID()) + ":" +
                          std::to_string(c->Width()));
        return out;
    }

  private:
    AnsiString name_;
    std::vector<std::unique_ptr<Column>> made_;
    std::vector<Column*> order_;
};

}  // namespace testing_support
