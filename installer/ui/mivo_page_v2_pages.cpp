// The installer's pages.
#include "installer/ui/mivo_page_v2_pages.h"

#include "foundation/message_catalogue.h"
#include "installer/engine/installation_manager.h"
#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/stored_image_resource.h"

namespace NorvaleInstaller {
namespace {

using Common::TextId;

// A null catalogue entry becomes an empty string here, because building a std::u16string from a
// null pointer is undefined behaviour. Callers can therefore pass the result straight to SetText
// or join it to other text without a check.
std::u16string PageText(TextId id) {
  const char16_t* text = Common::CatalogueText(id);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// A plain widget that takes the spare height.
void AddExpander(PageObject* parent) {
  auto* expander = new PageObject(parent);
  expander->SetLayoutFlags(PageObject::kTakesSpareHeight);
  expander->Show();
}

// Size and unit are separate settings, so both are given: 9 means 9 points here. The family, size
// and unit are set together so that the note, the links and the check boxes look alike.
void UseSmallFont(PageObject* widget) {
  widget->SetFontFamily(u"Segoe UI");
  widget->SetFontSize(9);
  widget->SetFontUnit(Gdiplus::UnitPoint);
}

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }

}  // namespace

// Works on a copy, so the caller's list keeps its last entry. With errors A (caused by B), C and
// D, D is dropped and the rest is read backwards, giving "C\nA\nB". A single error is never
// dropped, and an empty list gives an empty string.
std::u16string ErrorTextToShow(const std::vector<Common::Error>& errors) {
  std::vector<Common::Error> copy = errors;
  if (copy.size() > 1) copy.pop_back();
  std::u16string text;
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    // Follows the cause chain from the outer error inward and stops at the first node that tests
    // false. A null entry in the list therefore adds nothing.
    for (Common::Error node = *it; node; node = node.GetCause()) {
      // Declared inside the loop so that each node starts from an empty line and no text carries
      // over from the node before.
      std::u16string line;
      node.GetText(line);
      text += line;
      text += u'\n';
    }
  }
  // Trims by moving two indexes inwards. If the text is all white space, begin reaches size() and
  // the second loop does not run; substr(size(), 0) is still valid and returns an empty string,
  // which the error page tests for.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Builds the header widgets that the page constructors then fill in and build beneath. message_
// and button_area_ stay null until AddMessagePacker or AddButtonArea is called. The context is
// kept as a raw pointer and read again in several Show methods, so it must outlive the page.
MivoPageV2Page::MivoPageV2Page(PageObject* parent, MivoPageV2PageContext* context)
    : PageObjectVerticalPacker(parent), context_(context) {
  SetLayoutFlags(kTakesSpareHeight);
  // The children below are owned by this page from here on.
  logo_ = new MivoPageV2Logo(this);
  logo_->Show();
  // Created here, between the logo and the title, but not shown: SetIcon gives it an image and a
  // size and then shows it.
  picture_ = new PageObject(this);
  title_ = new MivoPageV2HeaderLabel(this);
  title_->SetTextColor(71, 144, 228);
  title_->SetVerticalAlignment(Gdiplus::StringAlignmentCenter);
  title_->SetHorizontalAlignment(Gdiplus::StringAlignmentCenter);
  title_->Show();
  subtitle_ = new MivoPageV2HeaderLabel(this);
  // This darker blue lasts only on pages that never call UseSubtitle, which switches the subtitle
  // to the title's colour.
  subtitle_->SetTextColor(72, 117, 178);
  subtitle_->SetVerticalAlignment(Gdiplus::StringAlignmentCenter);
  subtitle_->SetHorizontalAlignment(Gdiplus::StringAlignmentCenter);
  subtitle_->Show();
}

// Does nothing on a page that has no message widget, such as the progress or success page, so a
// caller need not know which page it holds.
void MivoPageV2Page::SetMessage(const std::u16string& text) {
  if (message_ != nullptr) message_->SetText(text);
}

// Lays the image out at half its pixel size, then scales for the display: an image 96 pixels wide
// becomes 48 units before ScaleX. The halving is integer division, so 65 gives 32. A null image
// gives a size of zero by zero.
void MivoPageV2Page::SetIcon(Gdiplus::Image* image) {
  const DpiScaler& s = DpiScaler::Instance();
  picture_->SetImage(kFaceImage, image);
  picture_->SetWidth(s.ScaleX(image != nullptr ? static_cast<int>(image->GetWidth()) / 2 : 0));
  picture_->SetHeight(s.ScaleY(image != nullptr ? static_cast<int>(image->GetHeight()) / 2 : 0));
  picture_->Show();
}

// Each call creates a new area and points button_area_ at it. A page with several buttons must
// therefore call this once and keep the returned pointer, as the retry and repair pages do.
PageObjectVerticalPacker* MivoPageV2Page::AddButtonArea() {
  button_area_ = new PageObjectVerticalPacker(this);
  button_area_->SetMargins(PageSideMargin, PageSideMargin, 0, 0);
  button_area_->Show();
  return button_area_;
}

// The line break is added only when there are details, so empty details leave the product text
// alone, without a blank second line.
std::u16string MivoPageV2Page::MakeMessageWithDetails(const std::u16string& details) {
  std::u16string text = PageText(TextId::Vaultkeep);
  if (!details.empty()) text += u"\n" + details;
  return text;
}

// The expanders above and below the message share the spare height, which keeps it in the middle.
// The packer is returned so that a page can add to it, but the pages here need only message_.
PageObjectVerticalPacker* MivoPageV2Page::AddMessagePacker() {
  auto* packer = new PageObjectVerticalPacker(this);
  packer->SetMargins(PageSideMargin, PageSideMargin, 0, 0);
  packer->SetLayoutFlags(kTakesSpareHeight);
  packer->Show();
  AddExpander(packer);
  auto* message = new MivoPageV2CStaticEx(packer);
  message->Show();
  // message_ has the base type, but the object is a MivoPageV2CStaticEx. The restricted page casts
  // it back to that type, so a different widget here would break the cast.
  message_ = message;
  AddExpander(packer);
  return packer;
}

// Closes the column, so constructors call it last; a widget added to the page afterwards would
// come after these gaps.
void MivoPageV2Page::AddBottomSpacers() {
  AddSpacer(0, Spacing, 0);
  AddSpacer(0, PageGap, 0);
}

// Sets both text and colour. The Show methods that later change the wording call
// Subtitle()->SetText directly and so keep this colour.
void MivoPageV2Page::UseSubtitle(const std::u16string& text) {
  subtitle_->SetText(text);
  subtitle_->SetTextColor(71, 144, 228);
}

MivoPageV2PageInstallProposal::MivoPageV2PageInstallProposal(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Logo()->Hide();
  Title()->SetText(PageText(TextId::Vaultkeep));
  SetIcon(PagePictureImage());
  AddSpacer(0, PageTopGap, 0);
  PageObjectVerticalPacker* area = AddButtonArea();
  // Read once, while the page is being built, and there is no Show override to read it again. The
  // context must already know whether this is an update when the dialog creates the page.
  const bool update = context_->IsUpdateOfInstalled();
  // The caption and the command id are chosen by the same flag and must stay paired: Update sends
  // 4, Install sends 3.
  button_ = new MivoPageV2Button(area, PageText(update ? TextId::Update : TextId::Install), update ? 4 : 3);
  button_->SetFontFamily(u"Segoe UI Light");
  button_->SetFontSize(11);
  button_->Show();
  AddSpacer(0, 2 * Spacing, 0);
  auto* note = new MivoPageV2CStaticEx(this);
  // This page does not call AddBottomSpacers; the note, PageGap high, ends the column instead.
  note->SetHeight(PageGap);
  note->SetCentered();
  note->SetFontFamily(u"Segoe UI Light");
  note->SetFontSize(11);
  note->SetText(PageText(TextId::LicenseAgreementNote));
  note->Show();
}

// The reason is fetched during construction only, so a later change in what the context returns
// does not reach this page.
MivoPageV2PageInstallRestricted::MivoPageV2PageInstallRestricted(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Title()->SetText(PageText(TextId::Vaultkeep));
  UseSubtitle(PageText(TextId::InstallationRestricted));
  // Must come before the text is set: message_ is null until this call, and the cast below relies
  // on the widget type created here.
  AddMessagePacker();
  // A reason from the machine's state: shown as it stands.
  static_cast<MivoPageV2CStaticEx*>(message_)->SetPlainText(context_->RestrictionReason());
  (new MivoPageV2Button(AddButtonArea(), PageText(TextId::Close), 17))->Show();
  AddBottomSpacers();
}

// The bar sits in the button area, so it gets the same side margins as the buttons on other pages.
// It has no text until Show picks one from the mode.
MivoPageV2PageInstallProgress::MivoPageV2PageInstallProgress(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Logo()->Hide();
  Title()->SetText(PageText(TextId::Vaultkeep));
  SetIcon(PagePictureImage());
  AddSpacer(0, PageTopGap, 0);
  bar_ = new MivoPageV2Progress(AddButtonArea());
  bar_->Show();
  AddBottomSpacers();
}

// Each call resets the bar before setting the caption, so call this at the start of a run and not
// to refresh a page already in progress.
void MivoPageV2PageInstallProgress::Show() {
  bar_->Reset();
  switch (context_->Mode()) {
    case kModeInstall:
    case kModeChange:
      bar_->SetText(PageText(TextId::Installing));
      break;
    case kModeUpdate:
      bar_->SetText(PageText(TextId::Updating));
      break;
    case kModeRepair:
      bar_->SetText(PageText(TextId::Repairing));
      break;
    case kModeRemove:
      bar_->SetText(PageText(TextId::Uninstalling));
      break;
    // A mode outside the cases above, such as kModeRestricted, still shows the page, but the bar
    // gets no caption from here.
    default:
      MivoPageV2Page::Show();
      return;
  }
  Title()->SetText(PageText(TextId::Vaultkeep));
  MivoPageV2Page::Show();
}

// Writes to the same caption that Show sets, so details given before Show are replaced in the
// modes that have their own caption.
void MivoPageV2PageInstallProgress::SetDetails(const std::u16string& text) { bar_->SetText(text); }

void MivoPageV2PageInstallProgress::SetProgressPosition(std::int32_t position) { bar_->SetValue(position); }

// The message set here is a default that SetMessage can replace. Retry and Cancel send 8 and 10,
// the same ids as on the retry, ignore or cancel page, so one handler can serve both pages.
MivoPageV2PageInstallRetryCancel::MivoPageV2PageInstallRetryCancel(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Title()->SetText(PageText(TextId::Vaultkeep));
  UseSubtitle(PageText(TextId::InstallationIncomplete));
  AddMessagePacker();
  message_->SetText(PageText(TextId::HarborlineOperationsInProgress));
  PageObjectVerticalPacker* area = AddButtonArea();
  (new MivoPageV2Button(area, PageText(TextId::Retry), 8))->Show();
  // Added to the button area and not to the page, so that the gap falls between the two buttons.
  area->AddSpacer(0, RowGap, 0)->Show();
  (new MivoPageV2SecondaryButton(area, PageText(TextId::Cancel), 10))->Show();
  AddBottomSpacers();
}

// Builds its own column in place of AddMessagePacker, because here the details box takes the spare
// height and the message needs no expanders around it.
MivoPageV2PageInstallRetryIgnoreCancel::MivoPageV2PageInstallRetryIgnoreCancel(PageObject* parent,
                                                                               MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Title()->SetText(PageText(TextId::Vaultkeep));
  UseSubtitle(PageText(TextId::InstallationIncomplete));
  AddSpacer(0, SmallSpacing, 0);
  auto* packer = new PageObjectVerticalPacker(this);
  packer->SetMargins(PageSideMargin, PageSideMargin, 0, 0);
  packer->SetLayoutFlags(kTakesSpareHeight);
  packer->Show();
  auto* message = new MivoPageV2CStaticEx(packer);
  message->SetCentered();
  message->SetText(PageText(TextId::HarborlineOperationsInProgress));
  message->Show();
  // The SetMessage override casts message_ to MivoPageV2CStaticEx without a null check, so this
  // assignment and the widget's type must stay as they are.
  message_ = message;
  // Left without a Show call: the box appears only once SetDetails receives some text.
  details_ = new PageObjectRichEdit(packer);
  details_->SetLayoutFlags(kTakesSpareHeight);
  details_->SetFont(SharedRichTextFont());
  AddSpacer(0, Spacing, 0);
  PageObjectVerticalPacker* area = AddButtonArea();
  (new MivoPageV2Button(area, PageText(TextId::Retry), 8))->Show();
  area->AddSpacer(0, RowGap, 0)->Show();
  (new MivoPageV2SecondaryButton(area, PageText(TextId::Ignore), 9))->Show();
  // The run can be cancelled from here as well.
  area->AddSpacer(0, RowGap, 0)->Show();
  (new MivoPageV2SecondaryButton(area, PageText(TextId::Cancel), 10))->Show();
  AddSpacer(0, PageGap, 0);
}

void MivoPageV2PageInstallRetryIgnoreCancel::SetMessage(const std::u16string& text) {
  message_->Hide();
  // A message of the engine's: shown as it stands.
  static_cast<MivoPageV2CStaticEx*>(message_)->SetPlainText(text);
  message_->Show();
}

void MivoPageV2PageInstallRetryIgnoreCancel::SetDetails(const std::u16string& text) {
  // Hidden before the test, so empty text also removes details left from an earlier message. The
  // old text stays in the control but is not seen.
  details_->Hide();
  if (text.empty()) return;
  details_->SetPlainText(text);
  details_->Show();
}

// The texts set here are the install wording; Show replaces them once the mode is known.
MivoPageV2PageInstallResultCancelled::MivoPageV2PageInstallResultCancelled(PageObject* parent,
                                                                           MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Title()->SetText(PageText(TextId::Vaultkeep));
  UseSubtitle(PageText(TextId::InstallationCanceled));
  AddMessagePacker();
  message_->SetText(PageText(TextId::InstallationCanceledByUser));
  (new MivoPageV2Button(AddButtonArea(), PageText(TextId::Close), 18))->Show();
  AddBottomSpacers();
}

void MivoPageV2PageInstallResultCancelled::Show() {
  switch (context_->Mode()) {
    case kModeInstall:
    case kModeChange:
      Subtitle()->SetText(PageText(TextId::InstallationCanceled));
      message_->SetText(PageText(TextId::InstallationCanceledByUser));
      break;
    case kModeUpdate:
      Subtitle()->SetText(PageText(TextId::UpdateCanceled));
      message_->SetText(PageText(TextId::UpdateCanceledByUser));
      break;
    case kModeRepair:
      Subtitle()->SetText(PageText(TextId::RepairingCanceled));
      message_->SetText(PageText(TextId::RepairingCanceledByUser));
      break;
    case kModeRemove:
      Subtitle()->SetText(PageText(TextId::UninstallationCanceled));
      message_->SetText(PageText(TextId::UninstallationCanceledByUser));
      break;
    // An unlisted mode keeps the texts already in place, either the constructor's or those of an
    // earlier Show.
    default:
      break;
  }
  MivoPageV2Page::Show();
}

// This page never sets message_, so the base SetMessage has no effect on it. Its text goes to the
// rich edit, which Show fills.
MivoPageV2PageInstallResultError::MivoPageV2PageInstallResultError(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Title()->SetText(PageText(TextId::Vaultkeep));
  UseSubtitle(PageText(TextId::InstallationFailed));
  AddSpacer(0, Spacing, 0);
  auto* packer = new PageObjectVerticalPacker(this);
  packer->SetMargins(PageSideMargin, PageSideMargin, 0, 0);
  packer->SetLayoutFlags(kTakesSpareHeight);
  packer->Show();
  text_ = new PageObjectRichEdit(packer);
  text_->SetLayoutFlags(kTakesSpareHeight);
  text_->SetFont(SharedRichTextFont());
  text_->Show();
  AddSpacer(0, SmallSpacing, 0);
  (new MivoPageV2Button(AddButtonArea(), PageText(TextId::Close), 19))->Show();
  AddBottomSpacers();
}

void MivoPageV2PageInstallResultError::Show() {
  switch (context_->Mode()) {
    case kModeInstall:
    case kModeChange:
      Subtitle()->SetText(PageText(TextId::InstallationFailed));
      break;
    case kModeUpdate:
      Subtitle()->SetText(PageText(TextId::UpdateFailed));
      break;
    case kModeRepair:
      Subtitle()->SetText(PageText(TextId::RepairingFailed));
      break;
    case kModeRemove:
      Subtitle()->SetText(PageText(TextId::UninstallationFailed));
      break;
    // This mode does not tell an install from an update, so the context is asked which of the two
    // failed.
    case kModeRestricted:
      Subtitle()->SetText(PageText(context_->IsUpdateOfInstalled() ? TextId::UpdateFailed : TextId::InstallationFailed));
      break;
    default:
      break;
  }
  // Only this exit code fetches the error list. With any other code the rich edit keeps what it
  // last held.
  if (context_->ExitCode() == 1603) {
    std::u16string text = ErrorTextToShow(context_->GetErrorsToShow());
    // On empty text both the control and shown_text_ are left alone, so ShownText() still matches
    // what the rich edit was last given.
    if (!text.empty()) {
      shown_text_ = text;
      // Errors carry texts from outside (the engine's messages): never RTF.
      text_->SetPlainText(text);
    }
  }
  MivoPageV2Page::Show();
}

// There is no Show override, so the wording is the same in every mode.
MivoPageV2PageInstallResultIncomplete::MivoPageV2PageInstallResultIncomplete(PageObject* parent,
                                                                             MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Title()->SetText(PageText(TextId::Vaultkeep));
  UseSubtitle(PageText(TextId::InstallationIncomplete));
  AddMessagePacker();
  message_->SetText(PageText(TextId::FullProductRequired));
  (new MivoPageV2Button(AddButtonArea(), PageText(TextId::Cancel), 20))->Show();
  AddBottomSpacers();
}

MivoPageV2PageInstallSuccess::MivoPageV2PageInstallSuccess(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Logo()->Hide();
  Title()->SetText(MakeMessageWithDetails(PageText(TextId::SuccessfullyInstalled)));
  SetIcon(PagePictureImage());
  AddSpacer(0, PageTopGap, 0);
  // The caption and id are starting values. The button is kept in button_ because Show gives it
  // another purpose depending on how the run ended.
  button_ = new MivoPageV2Button(AddButtonArea(), PageText(TextId::StartApplication), 15);
  button_->Show();
  AddBottomSpacers();
}

void MivoPageV2PageInstallSuccess::Show() {
  const std::int32_t mode = context_->Mode();
  // The range test relies on the install, update, change, repair and remove modes lying between
  // these two constants. A new mode placed inside the range would get the install wording until it
  // is handled below.
  if (mode >= kModeInstall && mode <= kModeRemove) {
    // Tested before the removal case, so a removal that needs a reboot offers a restart (16) and
    // not Close (21), while the title still says uninstalled.
    if (context_->IsRebootRequired()) {
      button_->SetText(PageText(TextId::RestartComputer));
      button_->SetId(16);
    } else if (mode == kModeRemove) {
      button_->SetText(PageText(TextId::Close));
      button_->SetId(21);
    } else {
      // Set again although the constructor chose the same values, because an earlier Show may have
      // turned this button into Restart or Close.
      button_->SetText(PageText(TextId::StartApplication));
      button_->SetId(15);
    }
    // Install is the default and the later lines override it. kModeChange counts as an update
    // here, although the progress page captions it as installing.
    TextId details = TextId::SuccessfullyInstalled;
    if (mode == kModeUpdate || mode == kModeChange) details = TextId::SuccessfullyUpdated;
    if (mode == kModeRepair) details = TextId::SuccessfullyRepaired;
    if (mode == kModeRemove) details = TextId::Uninstalled;
    Title()->SetText(MakeMessageWithDetails(PageText(details)));
  }
  MivoPageV2Page::Show();
}

MivoPageV2PageDownloadProposal::MivoPageV2PageDownloadProposal(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Logo()->Hide();
  Title()->SetText(PageText(TextId::NewVersionIsAvailable));
  auto* note = new PageObjectLabel(this);
  note->SetMargins(PageSideMargin, PageSideMargin, 0, 0);
  note->SetHorizontalAlignment(Gdiplus::StringAlignmentCenter);
  note->SetTextColor(191, 199, 211);
  UseSmallFont(note);
  note->SetText(PageText(TextId::NewerVersionChoice));
  note->Show();
  SetIcon(PagePictureImage());
  AddExpander(this);
  PageObjectVerticalPacker* area = AddButtonArea();
  (new MivoPageV2Button(area, PageText(TextId::DownloadAndInstall), 12))->Show();
  // Spacing / 2 is the height asked for, but the flag lets this gap grow as well, so it shares the
  // spare height with the expander above the button.
  AddSpacer(0, Spacing / 2, kTakesSpareHeight);
  auto* links = new PageObjectVerticalPacker(this);
  links->SetHeight(PageGap);
  links->Show();
  // Two centred rows, each a link that sends its command when pressed.
  for (auto [text, id] : {std::pair{TextId::ViewReleaseNotes, 13}, std::pair{TextId::InstallCurrentVersion, 14}}) {
    auto* row = new PageObjectHorizontalPacker(links);
    row->SetHeight(LinkRowHeight);
    // With the matching spacer after the link, this splits the spare width evenly and centres the
    // link in its row.
    row->AddSpacer(0, 0, kTakesSpareWidth);
    auto* link = new PageObjectLabel(row);
    UseSmallFont(link);
    link->SetText(PageText(text));
    link->SetTextColor(71, 144, 228);
    link->SetHoverTextColor(45, 108, 176);
    link->SetVerticalAlignment(Gdiplus::StringAlignmentCenter);
    link->SetClickMode(0);
    link->SetId(id);
    link->Show();
    row->AddSpacer(0, 0, kTakesSpareWidth);
    row->Show();
    // Only the first pass finds a null pointer, so this keeps the release-notes row. The order of
    // the list above matters: with the pairs swapped, Show would hide the link for installing the
    // current version.
    if (release_notes_row_ == nullptr) release_notes_row_ = row;
  }
}

void MivoPageV2PageDownloadProposal::Show() {
  // Asked on every Show, so the row follows the context even if the notes become available after
  // the page was built.
  release_notes_row_->SetVisible(context_->HasReleaseNotes());
  MivoPageV2Page::Show();
}

MivoPageV2PageRepairUninstall::MivoPageV2PageRepairUninstall(PageObject* parent, MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Logo()->Hide();
  Title()->SetText(PageText(TextId::Vaultkeep));
  SetIcon(PagePictureImage());
  // Half the usual top gap, but it takes spare height, so it can grow and push the buttons down.
  AddSpacer(0, PageTopGap / 2, kTakesSpareHeight);
  PageObjectVerticalPacker* area = AddButtonArea();
  (new MivoPageV2Button(area, PageText(TextId::Repair), 5))->Show();
  area->AddSpacer(0, RowGap, 0)->Show();
  (new MivoPageV2SecondaryButton(area, PageText(TextId::Uninstall), 6))->Show();
  AddBottomSpacers();
}

MivoPageV2PageInstallRemoveOptions::MivoPageV2PageInstallRemoveOptions(PageObject* parent,
                                                                       MivoPageV2PageContext* context)
    : MivoPageV2Page(parent, context) {
  Title()->SetText(PageText(TextId::Vaultkeep));
  UseSubtitle(PageText(TextId::UninstallingWord));
  auto* packer = new PageObjectVerticalPacker(this);
  packer->SetMargins(PageSideMargin, 0, 0, 0);
  packer->SetLayoutFlags(kTakesSpareHeight);
  packer->Show();
  packer->AddSpacer(0, 0, kTakesSpareHeight)->Show();
  // Gives each check box its font, text and id in one place. The box is returned so that the
  // constructor can store it, and shown tells whether it is visible at first.
  auto box = [&](TextId text, int id, bool shown) {
    auto* check = new PageObjectCheckBox(packer);
    check->SetFont(SharedRichTextFont());
    // Comes after SetFont so that the small family and size are the last ones applied.
    UseSmallFont(check);
    check->SetText(PageText(text));
    check->SetId(id);
    if (shown) check->Show();
    return check;
  };
  remove_cairnfold_ = box(TextId::DeleteQuillonCairnfold, kCheckRemoveCairnfold, true);
  packer->AddSpacer(0, SmallSpacing, 0)->Show();
  // Starts hidden because it depends on the box above; OnCommand shows it once that box is ticked.
  cairnfold_option_ = box(TextId::RedistributeQuillonCairnfoldSpace, kCheckCairnfoldOption, false);
  packer->AddSpacer(0, SmallSpacing, 0)->Show();
  remove_storages_ = box(TextId::DeleteTidewellBackupStorages, kCheckRemoveStorages, true);
  packer->AddSpacer(0, 0, kTakesSpareHeight)->Show();
  (new MivoPageV2Button(AddButtonArea(), PageText(TextId::Uninstall), 7))->Show();
  AddBottomSpacers();
}

// Returns null for an id that is not one of the three check boxes, so the caller must test the
// result.
PageObjectCheckBox* MivoPageV2PageInstallRemoveOptions::Box(int id) const {
  if (id == kCheckRemoveCairnfold) return remove_cairnfold_;
  if (id == kCheckCairnfoldOption) return cairnfold_option_;
  if (id == kCheckRemoveStorages) return remove_storages_;
  return nullptr;
}

void MivoPageV2PageInstallRemoveOptions::Show() {
  // The dependent option starts hidden on every Show. The other two follow what the context
  // reports at that moment.
  cairnfold_option_->SetVisible(false);
  remove_cairnfold_->SetVisible(context_->IsCairnfoldPresent());
  remove_storages_->SetVisible(context_->IsContinuousProtectionApiAvailable());
  MivoPageV2Page::Show();
}

void MivoPageV2PageInstallRemoveOptions::OnCommand(int code, int id) {
  // The base class handles the command first, so the value read next is the one it leaves. The
  // test runs for any command, not just the box's own, and a value of 1 means ticked.
  MivoPageV2Page::OnCommand(code, id);
  cairnfold_option_->SetVisible(remove_cairnfold_->GetValue() == 1);
}

// Stores the options before passing the Uninstall command on, so the dialog has them by the time
// it receives id 7. Other commands go through unchanged.
void MivoPageV2PageInstallRemoveOptions::BubbleCommand(int id, int argument) {
  if (id == 7) {
    // A hidden box counts as not chosen even if it is still ticked. For example, ticking the first
    // box and its option and then clearing the first hides the option, and all that is sent for
    // the pair is false, false.
    auto value = [](PageObjectCheckBox* check) { return check->IsVisible() && check->GetValue() == 1; };
    context_->SetRemovalOptions(value(remove_cairnfold_), value(cairnfold_option_), value(remove_storages_));
  }
  MivoPageV2Page::BubbleCommand(id, argument);
}

}  // namespace NorvaleInstaller
