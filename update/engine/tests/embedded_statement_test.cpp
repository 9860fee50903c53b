// Recognising the statement forms the embedded server carries out itself: one table of
// statements it accepts, with what it reads from them, and one of forms it refuses.
#include "update/engine/embedded_statement.h"

#include <gtest/gtest.h>

#include "update/engine/database.h"

namespace halvor::update {
namespace {

using Form = EmbeddedStatement::Form;

// Every case goes through recogniseStatement and is compared on form, name and one detail string
// built per form. Among the cases, the second shows that a ")" inside quoted literals does not end
// the condition. "CREATE VIEW IF NOT EXISTS", "ADD COLUMN" and a literal 'IF EXISTS (x)' stay
// Plain.
TEST(RecogniseStatement, AcceptedForms) {
  struct Case {
    std::string sql;
    Form form;
    std::string name;
    // Form-specific part: IfExists "negated|condition|body", AlterView the rest,
    // AlterTableAdd "column|definition|withValues|default", RefreshView the marker.
    std::string detail;
  } cases[] = {
      {"IF NOT EXISTS (SELECT Name FROM SYSOBJECTS WHERE Name='Sys_DataVer')\r\n CREATE TABLE Sys_DataVer(Version VARCHAR(20)) ON [PRIMARY] ",
       Form::IfExists, "", "1|SELECT Name FROM SYSOBJECTS WHERE Name='Sys_DataVer'|\r\n CREATE TABLE Sys_DataVer(Version VARCHAR(20)) ON [PRIMARY] "},
      {"if exists(select 1 where ')' = (select ')'))drop view v", Form::IfExists, "",
       "0|select 1 where ')' = (select ')')|drop view v"},
      {"ALTER VIEW dbo.[VI_ISTO_STOCK] AS SELECT 'CREATE VIEW' AS x", Form::AlterView, "VI_ISTO_STOCK",
       "AS SELECT 'CREATE VIEW' AS x"},
      {"ALTER TABLE Sys_Shop ADD Memo\r\n varchar(50)\r\n CONSTRAINT DF_Sys_Shop_Memo DEFAULT 'it''s' WITH VALUES",
       Form::AlterTableAdd, "Sys_Shop", "Memo|varchar(50)\r\n CONSTRAINT DF_Sys_Shop_Memo DEFAULT 'it''s' |1| 'it''s' "},
      {"ALTER TABLE Sys_Shop ADD Level\r\n int", Form::AlterTableAdd, "Sys_Shop", "Level|int|0|"},
      {"alter table [Sys Shop] add Stamp datetime DEFAULT GetDate();", Form::AlterTableAdd, "Sys Shop",
       "Stamp|datetime DEFAULT GetDate();|0| GetDate();"},
      {"ALTER TABLE t ADD v varchar(9) DEFAULT 'WITH VALUES'", Form::AlterTableAdd, "t",
       "v|varchar(9) DEFAULT 'WITH VALUES'|0| 'WITH VALUES'"},
      {"  CREATE VIEW VI_A AS SELECT 1", Form::CreateView, "VI_A", ""},
      {"CREATE PROC Sp_A AS SELECT 1", Form::CreateProcedure, "Sp_A", ""},
      {"create procedure dbo.Sp_B\r\nAS SELECT 2", Form::CreateProcedure, "Sp_B", ""},
      {"DROP PROCEDURE Sp_T", Form::DropProcedure, "Sp_T", ""},
      {"Sp_REFRESHVIEW :Name", Form::RefreshView, "", "Name"},
      {"EXEC sp_refreshview 'VI_A'", Form::RefreshView, "VI_A", ""},
      {"EXECUTE Sp_REFRESHVIEW [VI A]", Form::RefreshView, "VI A", ""},
      // Handed to SQLite as they are (after the rewrites).
      {"SELECT * FROM Sys_DataVer ", Form::Plain, "", ""},
      {"CREATE VIEW IF NOT EXISTS v AS SELECT 1", Form::Plain, "", ""},
      {"ALTER TABLE t ADD COLUMN c int", Form::Plain, "", ""},
      {"ALTER TABLE t ADD CONSTRAINT k UNIQUE (c)", Form::Plain, "", ""},
      {"ALTER TABLE t RENAME TO u", Form::Plain, "", ""},
      {"DROP VIEW VI_A", Form::Plain, "", ""},
      {"INSERT INTO Trace VALUES ('IF EXISTS (x)')", Form::Plain, "", ""},
      {"-- IF comment\nSELECT 1", Form::Plain, "", ""},
  };
  for (const Case& c : cases) {
    // Attaches the SQL text to each failure, so a failing row of the table can be found.
    SCOPED_TRACE(c.sql);
    EmbeddedStatement s = recogniseStatement(c.sql);
    EXPECT_EQ(s.form, c.form);
    EXPECT_EQ(s.name, c.name);
    std::string detail;
    // Only the fields of the recognised form are compared; Plain and the name-only forms compare
    // form and name alone.
    switch (s.form) {
      // IF NOT EXISTS yields "1", as in the first case, whose body keeps its leading line break
      // and trailing space.
      case Form::IfExists: detail = (s.negated ? "1|" : "0|") + s.condition + "|" + s.body; break;
      case Form::AlterView: detail = s.rest; break;
      case Form::AlterTableAdd:
        // For the Memo case the definition keeps the CONSTRAINT clause up to WITH VALUES, and the
        // default keeps its spaces and the doubled quote unresolved; without a DEFAULT, as with
        // "Level int", defaultAt is unset and the last part stays empty.
        detail = s.column + "|" + s.definition + "|" + (s.withValues ? "1" : "0") + "|" +
                 (s.defaultAt ? s.defaultExpression : "");
        break;
      // A literal view name lands in name instead, so the detail stays empty for the EXEC forms.
      case Form::RefreshView: detail = s.byParameter ? s.marker : ""; break;
      default: break;
    }
    EXPECT_EQ(detail, c.detail);
  }
}

// Each text begins like an accepted form but lacks a needed part, for example the unclosed
// "(SELECT (1)", a column without a type, or DEFAULT with no type before it. All must throw
// DbError rather than fall through to Plain.
TEST(RecogniseStatement, FormsUnderstoodOnlyInPartAreRefused) {
  for (const char* sql : {"IF 1=1 SELECT 1", "IF EXISTS SELECT 1", "IF EXISTS (SELECT (1) DROP VIEW v",
                          "ALTER VIEW", "ALTER TABLE t ADD", "ALTER TABLE t ADD Bad",
                          "ALTER TABLE t ADD Bad\r\n CONSTRAINT DF_X DEFAULT 0 WITH VALUES",
                          "ALTER TABLE t ADD Bad DEFAULT 0", "CREATE PROCEDURE", "DROP PROC ",
                          "Sp_REFRESHVIEW", "EXEC Sp_REFRESHVIEW ("}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(recogniseStatement(sql), DbError);
  }
}

}  // namespace
}  // namespace halvor::update
