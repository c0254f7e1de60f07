// The ODBC rows: data sources, drivers and translators with their related
// rows, and the attribute lists of data sources and drivers.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_odbc_data_source.h"

#include "msi/core/error.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_odbc_driver.h"
#include "msi/tables/msi_odbc_translator.h"

namespace Msi {

namespace {

// The key a setter stores for a row object; the empty text for none.
template <class I, class Getter>
std::u16string KeyText(I* row, Getter getter) {
  return row != nullptr ? (row->*getter)() : std::u16string();
}

// An owner's attribute rows: every row of A's table under the owner's key,
// in table order, read once.
template <class A, class I>
std::unique_ptr<IMsiIterator<I>> AttributeList(MsiPackage* package, LazyKeyList& list, const std::u16string& owner) {
  std::vector<std::u16string>& keys = list.Get([&](std::vector<std::u16string>& loaded) {
    if (package != nullptr) package->LoadChildren<A>(0, owner, loaded);
  });
  return std::make_unique<MsiIterator<A>>(package, &keys);
}

}  // namespace

MsiComponent* MsiODBCDataSource::Component() { return Related<MsiComponent>(kComponent); }

bool MsiODBCDataSource::Registration() {
  switch (Integer(kRegistration)) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      throw Error(0x4F0B7D3100000101, kCodeNotANumber, u"Registration is neither 0 nor 1");
  }
}

void MsiODBCDataSource::SetComponent(IMsiComponent* component) {
  SetText(kComponent, KeyText(component, &IMsiComponent::Component));
}

void MsiODBCDataSource::SetRegistration(std::int32_t registration) {
  if (registration != 0 && registration != 1) {
    throw Error(0x4F0B7D3100000102, kCodeNotANumber, u"Registration is neither 0 nor 1");
  }
  SetInteger(kRegistration, registration);
}

std::unique_ptr<IMsiIterator<IMsiODBCSourceAttribute>> MsiODBCDataSource::SourceAttributes() {
  return AttributeList<MsiODBCSourceAttribute, IMsiODBCSourceAttribute>(Package(), attributes_, DataSource());
}

MsiODBCDataSource* MsiODBCSourceAttribute::DataSource() { return Related<MsiODBCDataSource>(kDataSource); }

void MsiODBCSourceAttribute::SetDataSource(IMsiODBCDataSource* source) {
  SetText(kDataSource, KeyText(source, &IMsiODBCDataSource::DataSource));
}

template <class T>
MsiComponent* OdbcLibraryRow<T>::Component() {
  return this->template Related<MsiComponent>(kComponent);
}

template <class T>
MsiFile* OdbcLibraryRow<T>::File() {
  return this->template Related<MsiFile>(kFile);
}

template <class T>
MsiFile* OdbcLibraryRow<T>::SetupFile() {
  return this->template Related<MsiFile>(kFileSetup);
}

template <class T>
void OdbcLibraryRow<T>::SetComponent(IMsiComponent* component) {
  this->SetText(kComponent, KeyText(component, &IMsiComponent::Component));
}

template <class T>
void OdbcLibraryRow<T>::SetFile(IMsiFile* file) {
  this->SetText(kFile, KeyText(file, &IMsiFile::File));
}

template <class T>
void OdbcLibraryRow<T>::SetSetupFile(IMsiFile* file) {
  this->SetText(kFileSetup, KeyText(file, &IMsiFile::File));
}

template class OdbcLibraryRow<MsiODBCDriver>;
template class OdbcLibraryRow<MsiODBCTranslator>;

std::unique_ptr<IMsiIterator<IMsiODBCAttribute>> MsiODBCDriver::Attributes() {
  return AttributeList<MsiODBCAttribute, IMsiODBCAttribute>(Package(), attributes_, Driver());
}

MsiODBCDriver* MsiODBCAttribute::Driver() { return Related<MsiODBCDriver>(kDriver); }

void MsiODBCAttribute::SetDriver(IMsiODBCDriver* driver) { SetText(kDriver, KeyText(driver, &IMsiODBCDriver::Driver)); }

}  // namespace Msi
