#pragma once
// The filter and sort proxy between JornModel and the device table.
//
// Filtering: a row is shown when the filter expression matches anywhere in
// the upper-cased text of one of the columns "Серийный номер", "IPv4", "MAC",
// "Производитель" or "Модель" (the caller sets its search text, upper-cased,
// as a fixed string; an empty filter shows every row).
// Sorting: the "IPv4" column by address number, texts that are no address
// after every address; every other column by UTF-16 code unit, case-sensitive;
// equal texts by the rows' short keys (UserRole).
// Dynamic sorting and filtering start off; the owner switches them on.
// GUI thread only, like its source model.

#include <QSortFilterProxyModel>

class CamFilter final : public QSortFilterProxyModel
{
  public:
    CamFilter();
    ~CamFilter() override;

  protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};
