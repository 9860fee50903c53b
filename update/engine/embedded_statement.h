// The statement forms the embedded server carries out itself, told apart from what it
// hands to SQLite: recognising a statement (here) is kept apart from executing it
// (embedded.cpp), so each form is parsed in one place and can be tested on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvor::update {

struct EmbeddedStatement {
  enum class Form {
    Plain,            // anything else: handed to SQLite after the T-SQL rewrites
    IfExists,         // IF [NOT] EXISTS (condition) body
    AlterView,        // ALTER VIEW name AS ...
    AlterTableAdd,    // ALTER TABLE table ADD column type [CONSTRAINT c DEFAULT value] [WITH VALUES]
    CreateView,       // CREATE VIEW name ...
    CreateProcedure,  // CREATE PROC[EDURE] name ...
    DropProcedure,    // DROP PROC[EDURE] name
    RefreshView,      // [EXEC[UTE]] Sp_REFRESHVIEW name | 'name' | :Marker
  };
  Form form = Form::Plain;
  // The view, procedure or table named (without brackets, quotes or owner).
  std::string name;

  // IfExists.
  bool negated = false;
  std::string condition;  // the query inside the parentheses
  std::string body;       // the statement after them (may be blank)

  // AlterView: the text after the view's name ("AS SELECT ...").
  std::string rest;

  // AlterTableAdd.
  std::string column;
  std::string definition;             // after the column's name, without WITH VALUES
  bool withValues = false;            // existing rows receive the default
  std::optional<size_t> defaultAt;    // where in `definition` CONSTRAINT/DEFAULT begins
  std::string defaultExpression;      // the text after DEFAULT

  // RefreshView: the view is named by the parameter `marker` rather than written out.
  bool byParameter = false;
  std::string marker;
};

// Recognises `sql`. Throws DbError for a form this server understands only in part
// (IF without EXISTS, a name or data type missing where the form needs one).
EmbeddedStatement recogniseStatement(const std::string& sql);

// Lexical helpers over statement text. `m` is text whose literals and comments are
// blanked (maskLiterals), so keywords are found in code only.
namespace sql_text {

bool isNameChar(char c);
size_t skipSpace(const std::string& m, size_t pos);
// Matches `word` (letter case ignored) standing alone at pos; the position after it and
// its following blanks, or npos.
size_t keyword(const std::string& m, size_t pos, std::string_view word);
// Reads a name: [name], "name" or a run of name characters, with an owner ("dbo.")
// dropped. The position after it and its following blanks, or npos.
size_t readName(const std::string& sql, size_t pos, std::string& name);
// Finds `word` (letter case ignored) standing on its own from `from`, or npos.
size_t findWord(const std::string& m, std::string_view word, size_t from = 0);
// Matches `text` (letter case ignored) at pos after optional blanks; its end or npos.
size_t expect(const std::string& m, size_t pos, std::string_view text);

}  // namespace sql_text

}  // namespace halvor::update
