#pragma once
// Tour steps of the detail screen (phases, download menu, notice, rating) and
// of the downloads screen with running, finished and unsuccessful downloads.
namespace kirondo::screens {

class Tour;

void showDetailLoading(Tour &t);
void showDetailFailed(Tour &t);
void showDetail(Tour &t);
void showDetailWithoutPicture(Tour &t);
void openDownloadMenu(Tour &t);
void chooseDownload(Tour &t);
void pickRating(Tour &t);
void sendRating(Tour &t);
void showDownloadsList(Tour &t);
// Ends and removes every download, so the downloads section starts empty.
void clearDownloads();

} // namespace kirondo::screens
