// The application's script bundle for the headless run (ES5). It registers
// "HeJuDao", logs the chat kit's connection status, shares every share type
// with the HTTP peer's thumbnail and without one, opens Chinese text and a
// map place, logs each answer and ends the run.
(function () {
  var modules = Native.modules;
  var host = modules.HostControl;
  var share = modules.ShareManager;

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

  Native.registerApp('HeJuDao', function () {
    console.log('HeJuDao started');
    host.connectionStatus(function (status) {
      console.log('connection status ' + status);
      shareAll(shares(), function () {
        modules.UriManager.openUri('https://www.hejudao.com/搜索?q=禾聚岛 活动');
        modules.UriManager.openMap({lat: 30.2741, lng: 120.1551, title: '禾聚岛', addr: '杭州市西湖区'});
        console.log('links opened');
        host.finish(0);
      });
    });
  });
})();
