// The application's script bundle for the headless run (ES5). It registers
// "HeJuDao", logs the chat kit's connection status, connects the messaging
// module with the run's token, shares every share type with the HTTP peer's
// thumbnail and without one, opens Chinese text and a map place, logs each
// answer; with the host's camera scans a QR code and prints its text; once the first conversation list has come it prints the lists,
// opens the chat of the run's chat target (host.chatTarget; the first user's
// without one), writes it to "chat.png", has the host print its items, pages
// back three times (the third asks the server), types and sends "hello" and
// a camera photo, taps the photo (the viewer is written to "viewer.png" and
// saves it to the album), waits for the peer's reply and read receipt, opens
// the chat's settings (turning notifications over:
// "conversation_settings.png") and the followed account's profile
// ("public_service_profile.png"), has the host show the conversation list ("conversation_list.png", its rows
// printed); then searches the public services for "abc", talks to the
// customer-service desk (host.serviceTarget) until an agent answers, leaves
// after a minute giving four stars, and ends the run.
(function () {
  var modules = Native.modules;
  var host = modules.HostControl;
  var share = modules.ShareManager;
  var im = modules.IMManager;

  // Every "RefreshList": its count and first item; the first one wakes
  // whoever waits for it.
  var lists = 0;
  var waiting = null;
  Native.addListener('RefreshList', function (list) {
    lists++;
    console.log('RefreshList ' + list.length + ' ' + JSON.stringify(list[0]));
    if (waiting) {
      var next = waiting;
      waiting = null;
      next();
    }
  });
  function afterFirstList(next) {
    if (lists > 0) next();
    else waiting = next;
  }

  // The lists, the status again, then the first user's chat as "chat.png".
  function messaging(done) {
    im.getChatList(function (error, list) {
      console.log('getChatList ' + error + ' ' + JSON.stringify(list));
      im.getSystemMessages(10, function (error, items) {
        console.log('getSystemMessages ' + error + ' ' + JSON.stringify(items));
        host.connectionStatus(function (status) {
          console.log('connection status ' + status);
          var first = null, i;
          for (i = 0; i < list.length && !first; i++) {
            if (host.chatTarget) {
              if (list[i].type === 'private' && list[i].userId === host.chatTarget) {
                first = {uid: host.chatTarget, name: list[i].userInfo ? list[i].userInfo.name : host.chatTarget,
                         head_img: ''};
              }
            } else if (list[i].type === 'private' && list[i].userInfo) {
              first = list[i].userInfo;
            }
          }
          if (!first) {
            console.log('no private chat to open');
            done();
            return;
          }
          im.openIM(first, {uid: 'hejudao-user', name: '我', head_img: ''}, 'private');
          console.log('chat opened with ' + first.name);
          setTimeout(function () {
            host.snapshot('chat.png');
            host.chatReport();
            var pages = 0;
            (function pageBack() {
              if (pages === 3) {
                host.chatReport();
                host.chatSend('hello');
                setTimeout(function () {
                  host.chatSendCameraPhoto();
                  setTimeout(function () {
                    host.chatViewSentPhoto();
                    setTimeout(function () {
                      host.chatSendPickedPlace();
                      setTimeout(function () {
                        host.chatSendAlbumPhotos();
                        // The chat's settings and the followed account's
                        // profile, then the conversation list, written and
                        // printed by the host.
                        setTimeout(function () {
                          host.chatOpenSettings();
                          setTimeout(function () {
                            host.openFollowedProfile();
                            setTimeout(function () {
                              host.conversationList();
                              setTimeout(done, 3000);
                            }, 1500);
                          }, 3000);
                        }, 4000);
                      }, 3000);
                    }, 3000);
                  }, 3000);
                }, 500);
                return;
              }
              pages++;
              host.chatPageBack();
              setTimeout(pageBack, 1000);
            })();
          }, 1000);
        });
      });
    });
  }

  var types = [share.SHARE_WX_TIMELINE, share.SHARE_WX_FRIEND, share.SHARE_QQ_FRIEND,
               share.SHARE_QQ_TIMEZONE, share.SHARE_SINA];

  // Every type with the peer's thumbnail, then every type without one.
  function shares() {
    var list = [];
    var withImage, i;
    for (withImage = 1; withImage >= 0; withImage--) {
      for (i = 0; i < types.length; i++) {
        var data = {
          share_type: types[i],
          share_title: '禾聚岛社区活动',
          share_desc: '周末一起来禾聚岛',
          share_url: 'http://www.hejudao.com/activity/42'
        };
        if (withImage) data.share_img = host.peerURL + '/share_thumb.png';
        list.push(data);
      }
    }
    return list;
  }

  function shareAll(list, done) {
    if (!list.length) {
      done();
      return;
    }
    var data = list.shift();
    var what = 'share type ' + data.share_type + (data.share_img ? ' with thumbnail' : ' without thumbnail');
    share.share(data, function (error) {
      console.log(what + ': error ' + error);
      shareAll(list, done);
    }, function (text) {
      console.log(what + ': ' + text);
      shareAll(list, done);
    });
  }

  // With the host's camera: what the scanner reads, before the chat opens.
  function scan(next) {
    if (!host.qrCamera) {
      next();
      return;
    }
    modules.ScanManager.show(function (text) {
      console.log('scanned ' + text);
      next();
    });
  }

  Native.registerApp('HeJuDao', function () {
    console.log('HeJuDao started');
    host.connectionStatus(function (status) {
      console.log('connection status ' + status);
      im.connect(host.token);
      shareAll(shares(), function () {
        modules.UriManager.openUri('https://www.hejudao.com/搜索?q=禾聚岛 活动');
        modules.UriManager.openMap({lat: 30.2741, lng: 120.1551, title: '禾聚岛', addr: '杭州市西湖区'});
        console.log('links opened');
        scan(function () {
          afterFirstList(function () {
            messaging(function () {
              host.serviceSearch('abc', function () {
                if (!host.serviceTarget) {
                  host.finish(0);
                  return;
                }
                host.serviceChat(host.serviceTarget, 4, function () { host.finish(0); });
              });
            });
          });
        });
      });
    });
  });
})();
