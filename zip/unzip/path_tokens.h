// The path tokenizer of the folder walk.
#pragma once

namespace zip {

// Splits `text` in place at `separator` and returns the first token; pass null to go on with
// the same text (null once it is used up). Empty tokens are returned like others.
char* NextToken(char* text, char separator);

}  // namespace zip
