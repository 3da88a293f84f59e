// The days of datetime.date objects (civil_date.hpp).
#include "tarnic/civil_date.hpp"

#include "tarnic/datetime.hpp"
#include "tarnic/error.hpp"

namespace tarnic {

Ref date_object(int64_t days) {
  // Called before any PyDate macro is used. PyDate_FromDate raises for a year outside datetime's
  // range.
  datetime_api();
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return check(PyDate_FromDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)));
}

int64_t days_of_date(PyObject* date) {
  datetime_api();
  // PyDate_Check accepts subclasses, so a datetime.datetime passes here and its time of day is
  // dropped.
  if (!PyDate_Check(date)) raise_expected("datetime.date", date);
  return days_from_civil(PyDateTime_GET_YEAR(date), PyDateTime_GET_MONTH(date), PyDateTime_GET_DAY(date));
}

}  // namespace tarnic
