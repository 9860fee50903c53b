/*
 * Implements the value conversions and result-set lookups declared in database.h, and the
 * local-time helpers that stamp and render date-times. asInteger and asBytes fall back to asText,
 * so text, bytes and date-times are rendered the same way before they are parsed or copied.
 * ResultSet finds cells by column name without regard to letter case, and listDatabases reads the
 * name column of the master listing query.
 */
#include "update/engine/database.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

#include "update/engine/text.h"

namespace halvor::update {

DateTime DateTime::now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; milliseconds are the truncated
  // microseconds, so a tv_usec of 123456 gives 123.
  return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min,         local.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

std::string DateTime::iso() const {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour,
                minute, second, millisecond);
  return buffer;
}

std::string DateTime::serverText() const {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Hours 0 and 12 both show as 12, so hour 0 gives 12AM and hour 13 gives 1PM.
  int h12 = hour % 12 == 0 ? 12 : hour % 12;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s %2d %04d %2d:%02d%s",
                kMonths[(month >= 1 && month <= 12) ? month - 1 : 0], day, year, h12, minute,
                hour < 12 ? "AM" : "PM");
  return buffer;
}

std::string Value::asText() const {
  if (isNull()) return {};
  if (isInteger()) return std::to_string(integer());
  if (isReal()) {
    double d = real();
    // Whole reals below 1e15 print without a fraction, so 3.0 gives "3"; any other real uses 15
    // significant digits, so 0.1 gives "0.1".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return std::to_string(static_cast<int64_t>(d));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    return buffer;
  }
  if (isText()) return text();
  if (isBytes()) return std::string(bytes().begin(), bytes().end());
  return dateTime().iso();
}

int64_t Value::asInteger() const {
  if (isInteger()) return integer();
  if (isReal() && real() == std::floor(real())) return static_cast<int64_t>(real());
  // The trimmed text must be a whole integer: " 42 " gives 42, while "4x" and "" throw. A real
  // with a fraction, such as 2.5, becomes "2.5" here; from_chars stops at the dot, so it throws
  // too.
  std::string t = trimmed(asText());
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
    throw DbError("'" + t + "' is not a valid integer value");
  return v;
}

Bytes Value::asBytes() const {
  if (isBytes()) return bytes();
  std::string t = asText();
  return Bytes(t.begin(), t.end());
}

int ResultSet::column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (equalsNoCase(columns[i], name)) return static_cast<int>(i);
  return -1;
}

const Value& ResultSet::at(size_t row, std::string_view name) const {
  int c = column(name);
  if (c < 0) throw DbError("column '" + std::string(name) + "' not found");
  if (row >= rows.size()) throw DbError("row " + std::to_string(row) + " out of range");
  return rows[row][static_cast<size_t>(c)];
}

std::vector<std::string> listDatabases(Database& master) {
  ResultSet rs = master.query(kListDatabasesSql);
  std::vector<std::string> names;
  for (size_t i = 0; i < rs.rows.size(); ++i) names.push_back(rs.at(i, "name").asText());
  return names;
}

}  // namespace halvor::update
