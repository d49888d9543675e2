#pragma once
// The sort proxy between SearchModel and the scan dialog's table: every
// column is ordered by the IPv4 number of its text. A text that is no dotted
// IPv4 address counts as 255.255.255.255, so such texts compare equal and,
// the proxy's sort being stable, keep their order. Rows are never filtered.
// GUI thread only.

#include <QSortFilterProxyModel>

class SearchFilter final : public QSortFilterProxyModel
{
  public:
    SearchFilter();
    ~SearchFilter() override;

  protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};
