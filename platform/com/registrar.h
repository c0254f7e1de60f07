// The registrar: registration scripts in the .rgs form, run against the
// registry to register or to remove what they describe.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {GUID} = s 'Thing Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Free'
//         }
//       }
//     }
//   }
//
// A root (HKCR, HKLM, HKCU, HKU or their long names) holds keys; a key has a
// name (a word, a word in braces such as a class id, or a quoted text), may set its default value (= s 'text',
// = d 'number', = b 'hex bytes'), and holds further keys and values
// ("val name = s 'text'"). NoRemove keeps a key when removing (its contents
// are still removed); ForceRemove deletes the key with its whole tree before
// registering and when removing; Delete deletes the key when registering.
// When removing, a plain key goes once nothing below it is left. %NAME% is
// replaced from the replacement table (an unknown name is an error), %% is
// a percent sign; texts in quotes double a quote to hold one.
#pragma once

#include <map>
#include <string>

#include "platform/win32/kernel/types.h"


namespace platform::com {

class Registrar {
 public:
  void AddReplacement(const std::u16string& name, const std::u16string& value) { replacements_[name] = value; }
  // E_INVALIDARG for a script that does not parse or names an unknown
  // replacement (nothing written); the registry's error as an HRESULT when a
  // key cannot be written or removed (what was done before it stays).
  HRESULT Register(const std::u16string& script);
  HRESULT Unregister(const std::u16string& script);
  // A script from the bytes of a REGISTRY resource: UTF-16 with a byte-order
  // mark, else the ANSI code page.
  static std::u16string ScriptFromResource(const void* data, DWORD size);

 private:
  HRESULT Run(const std::u16string& script, bool registering);

  std::map<std::u16string, std::u16string> replacements_;
};

}  // namespace platform::com
