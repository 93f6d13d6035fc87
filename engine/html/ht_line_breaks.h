// Where a line may break inside a run of text without blanks, as browsers find it: in
// URLs after '?' and after a hyphen, before an opening bracket, and between the
// characters of Chinese and Japanese text, never before a closing mark like "。".
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvrek {

class THtLineBreaker {
  public:
    THtLineBreaker();
    ~THtLineBreaker();

    // Splits a text node into words and blanks for the layout engine: every blank is a
    // piece of its own, and a run of other characters is cut at each place a line may
    // break. Pieces keep the node's bytes: joined, they give the text back.
    void Split(std::string_view utf8, const std::function<void(std::string_view)>& on_word,
               const std::function<void(std::string_view)>& on_space);

    // The character positions (counted from 0, each a place before that character)
    // where a line may break inside the blank-free runs of the text.
    std::vector<std::size_t> Opportunities(std::u32string_view text);

  private:
    // Unicode's line-breaking rules for a text with characters beyond ASCII; created
    // when the first such text comes.
    struct TUnicodeRules;
    std::unique_ptr<TUnicodeRules> rules_;
    bool rules_failed_ = false;
};

}  // namespace tolvrek
