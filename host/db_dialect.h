// SQL statement text of the host's database layer: the tokens of a statement
// and the split of a script into statements, shared by the connection (which
// reads the schema and runs statements) and the dialect passes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace sqltext {

// The same name in any case (ASCII letters only).
bool SameNoCase(const std::string& a, const char* b);
std::string Lower(std::string s);

// A token of a statement, for the dialect adaptation and the statement split.
struct Token {
  size_t begin;
  size_t end;
  char kind;  // 'w' word, 'q' literal, 'n' quoted name, 'p' punctuation, ' ' blank, 'c' comment
};

std::vector<Token> Tokenize(const std::string& s);
// The bare name of a word or quoted name token.
std::string NameOf(const std::string& s, const Token& t);
bool IsWord(const std::string& s, const Token& t, const char* word);
bool IsPunct(const std::string& s, const Token& t, char c);
// The indexes of the tokens that are neither blank nor comment.
std::vector<size_t> Significant(const std::vector<Token>& tokens);
// The statements of a script, split at the semicolons outside literals and
// names, without their comments; statements of blanks only are left out.
std::vector<std::string> SplitStatements(const std::string& script);

}  // namespace sqltext
