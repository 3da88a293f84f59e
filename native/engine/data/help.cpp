/*
 * Accumulates a help text through chained calls that each return the same HelpText. line gives
 * every line a four-blank indent and a closing newline, and blank adds an empty line. done returns
 * a copy with the closing indent, so the builder can still be used afterwards. Column tables are
 * written from Column records, with dtype_text supplying the type cell.
 */
#include "data/help.hpp"

namespace tarnic::data {

HelpText& HelpText::line(std::string_view text) {
  text_.append("    ").append(text).append("\n");
  return *this;
}

HelpText& HelpText::blank() {
  text_ += "\n";
  return *this;
}

HelpText& HelpText::lines(std::initializer_list<const char*> texts) {
  for (const char* text : texts) line(text);
  return *this;
}

HelpText& HelpText::api_urls(const PerMarket<const char*>& endpoints, const char* note) {
  std::string text = std::string("- API URL: ") + endpoints.kospi + ", " + endpoints.kosdaq;
  if (note) text.append(" ").append(note);
  return line(text);
}

HelpText& HelpText::column_table(const Columns& columns) { return column_header().column_rows(columns); }

HelpText& HelpText::column_header() { return line("| 열 이름 | 뜻 | 데이터 타입 |").line("|---|---|---|"); }

HelpText& HelpText::column_rows(const Columns& columns) {
  for (const Column& c : columns) column_row(c, c.label);
  return *this;
}

HelpText& HelpText::column_row(const Column& column, std::string_view label) {
  // For example, a column named CLOSE of Int64 with label "종가" gives "| CLOSE | 종가 | int64 |".
  return line("| " + column.name + " | " + std::string(label) + " | " + dtype_text(column.dtype) + " |");
}

HelpText& HelpText::examples(std::initializer_list<const char*> calls) {
  blank().line("##### 예제 코드").blank().line(">>> import tarnic as tn");
  for (const char* call : calls) line(std::string(">>> ") + call);
  return *this;
}

// The final four blanks carry no newline; they are the closing indent.
std::string HelpText::done() const { return text_ + "    "; }

}  // namespace tarnic::data
