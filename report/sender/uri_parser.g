// The URI grammar of Wendlow's scanner, turned into the URIParser lexer by the
// ANTLR 2 tool at build time.
//
// It is the generic URI syntax (scheme, hierarchical part with an optional
// authority, query, fragment) loosened for the texts Wendlow meets: Windows
// paths come in as "file:" URIs, so a backslash is a slash everywhere, "|" is
// a sub-delimiter and a blank is unreserved; every byte from 0x80 up is a
// letter, so the UTF-8 bytes of any non-ASCII character pass; a scheme has at
// least two characters (one letter and a colon is a drive); the password of
// the user information is matched but never kept; and the only bracketed
// host is the empty pair.
//
// The scanner reads one byte per character, so the letter range stops at
// 0xFF: no byte is above it.
//
// Every rule is a token type, numbered from 4 in the order the rules stand
// here. Other code relies on those numbers: add a rule only at the end.

header "pre_include_hpp" {
#include <cstdint>
#include <string>
}

header "post_include_cpp" {
#include "report/sender/uri_escape.h"
#include "report/sender/uri_parser_support.h"
}

options {
  language = "Cpp";
}

class URIParser extends Lexer;

options {
  k = 1;
  charVocabulary = '\u0000'..'\u00FF';
  caseSensitive = true;
  caseSensitiveLiterals = true;
}

{
 public:
  // Empties the texts and sets the port to -1, before every scan.
  void ResetResults() {
    scheme_.clear();
    user_info_.clear();
    host_.clear();
    port_ = -1;
    path_.clear();
    query_.clear();
    fragment_.clear();
  }

  // The parts the last scan stored, decoded.
  const std::u16string& Scheme() const { return scheme_; }
  const std::u16string& UserInfo() const { return user_info_; }
  const std::u16string& Host() const { return host_; }
  std::int32_t Port() const { return port_; }
  const std::u16string& Path() const { return path_; }
  const std::u16string& Query() const { return query_; }
  const std::u16string& Fragment() const { return fragment_; }

 private:
  std::u16string scheme_;
  std::u16string user_info_;
  std::u16string host_;
  std::int32_t port_ = -1;
  std::u16string path_;
  std::u16string query_;
  std::u16string fragment_;
}

URI
  : s:SCHEME { scheme_ = UnescapeUri(Utf8ToWide(s->getText())); }
    ':'
    h:HIER_PART { path_ = UnescapeUri(Utf8ToWide(h->getText())); }
    ( '?' q:QUERY { query_ = UnescapeUri(Utf8ToWide(q->getText())); } )?
    ( '#' f:FRAGMENT { fragment_ = UnescapeUri(Utf8ToWide(f->getText())); } )?
  ;

protected ALPHA_UCS : ALPHA | UCS ;
protected UCS : '\u0080'..'\u00FF' ;
protected ALPHA : 'A'..'Z' | 'a'..'z' ;
protected AMPERSAND : '&' ;
protected EQUALS : '=' ;
protected ASTERISK : '*' ;
protected AT : '@' ;
protected RIGHT_BRACKET : ']' ;
protected LEFT_BRACKET : '[' ;
protected COLON : ':' ;
protected COMMA : ',' ;
protected TWO_DIGITS : DIGIT DIGIT ;
protected THREE_DIGITS : DIGIT DIGIT DIGIT ;
protected DIGIT : '0'..'9' ;
protected DOLLAR : '$' ;
protected DOT : '.' ;
protected EXCLAMATION : '!' ;
protected FRAGMENT : ( SLASH | '?' | PCHAR )* ;
protected HEXDIG : DIGIT | 'A'..'F' | 'a'..'f' ;
protected IP_LITERAL : '[' ']' ;
protected MINUS : '-' ;
protected HASH : '#' ;
protected RIGHT_PAREN : ')' ;
protected LEFT_PAREN : '(' ;
protected PATH_ABEMPTY : ( SLASH SEGMENT )* ;
protected PATH_ABSOLUTE : SLASH ( SEGMENT_NZ ( SLASH SEGMENT )* )? ;
protected PATH_EMPTY : ;
protected PATH_ROOTLESS : SEGMENT_NZ ( SLASH SEGMENT )* ;
protected PCHAR : SUB_DELIMS | PCT_ENCODED | COLON | AT | UNRESERVED ;
protected PERCENT : '%' ;
protected PLUS : '+' ;
protected PORT : ( DIGIT )* ;
protected QUERY : ( SLASH | '?' | PCHAR )* ;
protected QUESTION : '?' ;
protected REG_NAME : ( SUB_DELIMS | PCT_ENCODED | UNRESERVED )* ;
protected SEGMENT : ( PCHAR )* ;
protected SEGMENT_NZ : ( PCHAR )+ ;
protected SEMICOLON : ';' ;
protected APOSTROPHE : '\'' ;
protected FORWARD_SLASH : '/' ;
protected BACKSLASH : '\\' ;
protected SLASH : FORWARD_SLASH | BACKSLASH ;
protected PIPE : '|' ;
protected SPACE : ' ' ;

protected SUB_DELIMS
  : EXCLAMATION | DOLLAR | AMPERSAND | APOSTROPHE | LEFT_PAREN | RIGHT_PAREN
  | ASTERISK | PLUS | COMMA | SEMICOLON | EQUALS | PIPE
  ;

protected TILDE : '~' ;
protected UNDERSCORE : '_' ;
protected UNRESERVED : SPACE | MINUS | DOT | DIGIT | UNDERSCORE | TILDE | ALPHA_UCS ;
protected USER : ( SUB_DELIMS | PCT_ENCODED | UNRESERVED )* ;
protected PASSWORD : ( SUB_DELIMS | PCT_ENCODED | COLON | UNRESERVED )* ;

// A host and port ("host:80") also begins like a user and password, so the
// user information is taken only when an "@" follows it.
protected AUTHORITY : ( ( USERINFO '@' ) => USERINFO '@' )? HOST_PORT ;

// The password is scanned over and dropped: nothing may keep it.
protected USERINFO
  : u:USER { user_info_ = UnescapeUri(Utf8ToWide(u->getText())); }
    ( ':' PASSWORD | )
  ;

// Lowered before decoding, so a letter written as an escape keeps its case.
protected HOST_PORT
  : h:HOST { host_ = UnescapeUri(Utf8ToWide(ToLowerAscii(h->getText()))); }
    ( ':' p:PORT { port_ = UriDecimalValue(p->getText()); } )?
  ;

// The new text is made before it is set: setting the text drops the old
// one first.
protected PCT_ENCODED
  : PERCENT HEXDIG HEXDIG
    { std::string raised = ToUpperAscii($getText); $setText(raised); }
  ;

// The authority's slashes and the authority itself are cut, so the rule's
// text is the path alone.
protected HIER_PART
  : ( SLASH SLASH ) => SLASH! SLASH! AUTHORITY! PATH_ABEMPTY
  | PATH_ABSOLUTE
  | PATH_ROOTLESS
  | PATH_EMPTY
  ;

protected SCHEME
  : ALPHA_UCS ( '+' | '-' | '.' | DIGIT | '_' | ALPHA_UCS )+
    { std::string lowered = ToLowerAscii($getText); $setText(lowered); }
  ;

// While HOST tries this rule ahead no text is collected, so every octet reads
// as 0 and the trial decides on the dotted form alone; the values are tested
// in the run that follows.
protected IPV4_ADDRESS
  : octet1:DEC_OCTET { IsIPV4Octet(octet1->getText()) }? '.'
    octet2:DEC_OCTET { IsIPV4Octet(octet2->getText()) }? '.'
    octet3:DEC_OCTET { IsIPV4Octet(octet3->getText()) }? '.'
    octet4:DEC_OCTET { IsIPV4Octet(octet4->getText()) }?
  ;

// The longest run of up to three digits.
protected DEC_OCTET
  : ( THREE_DIGITS ) => THREE_DIGITS
  | ( TWO_DIGITS ) => TWO_DIGITS
  | DIGIT
  ;

protected HOST
  : ( IPV4_ADDRESS ) => IPV4_ADDRESS
  | IP_LITERAL
  | ( REG_NAME ) => REG_NAME
  ;
