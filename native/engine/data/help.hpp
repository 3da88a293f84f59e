// The help texts of the data functions, written in the layout of every tarnic help text: a
// leading line break, lines indented by four blanks, blank lines empty, and the closing indent.
// Column tables are written from the column tables that drive the requests, so the two cannot
// drift apart.
#pragma once
#include "data/columns.hpp"
#include "data/markets.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnic::data {

class HelpText {
  std::string text_ = "\n";

 public:
  HelpText& line(std::string_view text);
  HelpText& blank();
  HelpText& lines(std::initializer_list<const char*> texts);
  // "- API URL: <KOSPI endpoint>, <KOSDAQ endpoint>", then " <note>" when one is given.
  HelpText& api_urls(const PerMarket<const char*>& endpoints, const char* note = nullptr);
  // The Markdown table of the columns: name, meaning, dtype.
  HelpText& column_table(const Columns& columns);
  HelpText& column_header();
  HelpText& column_rows(const Columns& columns);
  HelpText& column_row(const Column& column, std::string_view label);
  // The example section: the calls as an interpreter transcript after `import tarnic as tn`.
  HelpText& examples(std::initializer_list<const char*> calls);
  // The text with its closing indent.
  std::string done() const;
};

}  // namespace tarnic::data
