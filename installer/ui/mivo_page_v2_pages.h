// The twelve pages of the installer's dialog, addressed by index:
//   0 proposal, 1 restricted, 2 progress, 3 retry or cancel, 4 retry,
//   ignore or cancel, 5 cancelled, 6 error, 7 incomplete, 8 success,
//   9 download proposal, 10 repair or uninstall, 11 removal options.
//
// Each page is a column of widgets built once by the dialog and shown or
// hidden by it; a page adjusts its texts to the installation manager's mode
// when it is shown. Buttons bubble their ids to the dialog as commands.
//
//   auto* page = new MivoPageV2PageInstallRetryCancel(root);
//   page->SetMessage(u"Error 1603.");
//   page->Show();
//
// User-interface thread only: the dialog hands every change of a run to it.
#pragma once

#include <string>
#include <vector>

#include "foundation/error.h"
#include "installer/ui/mivo_page_v2_controller.h"
#include "installer/ui/mivo_page_v2_progress.h"
#include "installer/ui/mivo_page_v2_widgets.h"
#include "installer/ui/toolkit/page_object_check_box.h"
#include "installer/ui/toolkit/page_object_rich_edit.h"

namespace NorvaleInstaller {

// Page indexes.
inline constexpr int kPageInstallProposal = 0;
inline constexpr int kPageInstallRestricted = 1;
inline constexpr int kPageInstallProgress = 2;
inline constexpr int kPageInstallRetryCancel = 3;
inline constexpr int kPageInstallRetryIgnoreCancel = 4;
inline constexpr int kPageInstallResultCancelled = 5;
inline constexpr int kPageInstallResultError = 6;
inline constexpr int kPageInstallResultIncomplete = 7;
inline constexpr int kPageInstallSuccess = 8;
inline constexpr int kPageDownloadProposal = 9;
inline constexpr int kPageRepairUninstall = 10;
inline constexpr int kPageInstallRemoveOptions = 11;
inline constexpr int kPageCount = 12;

// The removal options' check boxes.
inline constexpr int kCheckRemoveCairnfold = 22;
inline constexpr int kCheckCairnfoldOption = 23;
inline constexpr int kCheckRemoveStorages = 24;

// What the pages read of the dialog when they are shown.
class MivoPageV2PageContext {
 public:
  virtual ~MivoPageV2PageContext() = default;
  virtual std::int32_t Mode() = 0;
  virtual bool IsUpdateOfInstalled() = 0;
  virtual int ExitCode() = 0;
  virtual std::vector<Common::Error> GetErrorsToShow() = 0;
  virtual bool IsRebootRequired() = 0;
  virtual std::u16string RestrictionReason() = 0;
  virtual bool IsCairnfoldPresent() = 0;
  virtual bool IsContinuousProtectionApiAvailable() = 0;
  // The update's release notes can be offered.
  virtual bool HasReleaseNotes() = 0;
  // The three removal options, as the removal page hands them over.
  virtual void SetRemovalOptions(bool remove_cairnfold, bool cairnfold_option, bool remove_storages) = 0;
};

// The error page's text: the errors but the last (when more than one), last
// first, each with its causes, one line each, trimmed.
std::u16string ErrorTextToShow(const std::vector<Common::Error>& errors);

class MivoPageV2Page : public PageObjectVerticalPacker {
 public:
  MivoPageV2Page(PageObject* parent, MivoPageV2PageContext* context);
  virtual void SetMessage(const std::u16string& text);
  virtual void SetDetails(const std::u16string& text) {}
  // The header's close button keeps the run's own exit code here.
  virtual bool AllowsExitSuccess() { return false; }

  void SetIcon(Gdiplus::Image* image);
  PageObjectVerticalPacker* AddButtonArea();
  static std::u16string MakeMessageWithDetails(const std::u16string& details);

  MivoPageV2Logo* Logo() const { return logo_; }
  MivoPageV2HeaderLabel* Title() const { return title_; }
  MivoPageV2HeaderLabel* Subtitle() const { return subtitle_; }
  PageObject* Message() const { return message_; }
  PageObjectVerticalPacker* ButtonArea() const { return button_area_; }

 protected:
  // A column centring `message` vertically, between the side margins.
  PageObjectVerticalPacker* AddMessagePacker();
  void AddBottomSpacers();
  void UseSubtitle(const std::u16string& text);
  PageObject* picture_ = nullptr;
  PageObject* message_ = nullptr;
  MivoPageV2PageContext* context_;

 private:
  MivoPageV2Logo* logo_ = nullptr;
  MivoPageV2HeaderLabel* title_ = nullptr;
  MivoPageV2HeaderLabel* subtitle_ = nullptr;
  PageObjectVerticalPacker* button_area_ = nullptr;
};

class MivoPageV2PageInstallProposal : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallProposal(PageObject* parent, MivoPageV2PageContext* context);
  MivoPageV2Button* Button() const { return button_; }

 private:
  MivoPageV2Button* button_;
};

class MivoPageV2PageInstallRestricted : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallRestricted(PageObject* parent, MivoPageV2PageContext* context);
};

class MivoPageV2PageInstallProgress : public MivoPageV2Page, public MivoPageV2Controller::Listener {
 public:
  MivoPageV2PageInstallProgress(PageObject* parent, MivoPageV2PageContext* context);
  void Show() override;
  void SetDetails(const std::u16string& text) override;
  bool AllowsExitSuccess() override { return true; }
  void SetProgressPosition(std::int32_t position) override;
  MivoPageV2Progress* Bar() const { return bar_; }

 private:
  MivoPageV2Progress* bar_;
};

class MivoPageV2PageInstallRetryCancel : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallRetryCancel(PageObject* parent, MivoPageV2PageContext* context);
  bool AllowsExitSuccess() override { return true; }
};

class MivoPageV2PageInstallRetryIgnoreCancel : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallRetryIgnoreCancel(PageObject* parent, MivoPageV2PageContext* context);
  void SetMessage(const std::u16string& text) override;
  void SetDetails(const std::u16string& text) override;
  bool AllowsExitSuccess() override { return true; }
  PageObjectRichEdit* Details() const { return details_; }

 private:
  PageObjectRichEdit* details_;
};

class MivoPageV2PageInstallResultCancelled : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallResultCancelled(PageObject* parent, MivoPageV2PageContext* context);
  void Show() override;
  bool AllowsExitSuccess() override { return true; }
};

class MivoPageV2PageInstallResultError : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallResultError(PageObject* parent, MivoPageV2PageContext* context);
  void Show() override;
  bool AllowsExitSuccess() override { return true; }
  PageObjectRichEdit* ErrorView() const { return text_; }
  // What the rich edit was last given.
  const std::u16string& ShownText() const { return shown_text_; }

 private:
  PageObjectRichEdit* text_;
  std::u16string shown_text_;
};

class MivoPageV2PageInstallResultIncomplete : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallResultIncomplete(PageObject* parent, MivoPageV2PageContext* context);
};

class MivoPageV2PageInstallSuccess : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallSuccess(PageObject* parent, MivoPageV2PageContext* context);
  void Show() override;
  bool AllowsExitSuccess() override { return true; }
  MivoPageV2Button* Button() const { return button_; }

 private:
  MivoPageV2Button* button_;
};

class MivoPageV2PageDownloadProposal : public MivoPageV2Page {
 public:
  MivoPageV2PageDownloadProposal(PageObject* parent, MivoPageV2PageContext* context);
  // The release-notes row is shown only when there are notes.
  void Show() override;
  PageObject* ReleaseNotesRow() const { return release_notes_row_; }

 private:
  PageObject* release_notes_row_ = nullptr;
};

class MivoPageV2PageRepairUninstall : public MivoPageV2Page {
 public:
  MivoPageV2PageRepairUninstall(PageObject* parent, MivoPageV2PageContext* context);
};

class MivoPageV2PageInstallRemoveOptions : public MivoPageV2Page {
 public:
  MivoPageV2PageInstallRemoveOptions(PageObject* parent, MivoPageV2PageContext* context);
  void Show() override;
  void OnCommand(int code, int id) override;
  void BubbleCommand(int id, int argument) override;
  PageObjectCheckBox* Box(int id) const;

 private:
  PageObjectCheckBox* remove_cairnfold_;
  PageObjectCheckBox* cairnfold_option_;
  PageObjectCheckBox* remove_storages_;
};

}  // namespace NorvaleInstaller
